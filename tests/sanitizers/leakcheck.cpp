// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// Whether LeakSanitizer's suppressions of Qt's leaks match where Qt leaks,
// and nothing else. "qt" leaks the private data that QThread's constructor
// allocates, of a thread object that nothing on the heap holds, as nothing
// holds Qt D-Bus's manager thread (which Qt leaks so at exit now and then): the
// allocation happens inside Qt, whose frames have no frame pointers, so the
// stack that the suppression must meet ends in QThread's constructor. "own"
// leaks a block of this program's own, and "ownholdingqt" an object of its
// own that holds text that Qt allocated, which must still be reported.
#include <QString>
#include <QThread>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Out of line, so that no pointer to what leaks stays on the stack.
__attribute__((noinline)) void clearStack()
{
    volatile char scratch[8192];
    std::memset(const_cast<char *>(scratch), 0, sizeof scratch);
}

} // namespace

// Named as Qt D-Bus's own is; its constructor takes no parent, so its
// symbol is not Qt's.
class QDaemonThread : public QThread
{
public:
    QDaemonThread();
};

// A frame of its own, as Qt's is.
__attribute__((noinline)) QDaemonThread::QDaemonThread() : QThread() {}

namespace {

__attribute__((noinline)) void leakQtThreadData()
{
    // The thread object goes without its destructor: what QThread's
    // constructor allocated is then referenced from nowhere.
    void *storage = std::malloc(sizeof(QDaemonThread));
    new (storage) QDaemonThread;
    std::free(storage);
}

__attribute__((noinline)) void leakOwnBlock()
{
    int *volatile block = new int[4];
    block = nullptr;
}

// An object of the program's own that holds text that Qt allocated: the
// object is reported, from this frame, whatever the entries for Qt's own.
struct Holder
{
    QString text;
    qint64 tag[2];
};

__attribute__((noinline)) void leakOwnObjectHoldingQtData()
{
    Holder *volatile holder = new Holder{QString(300, QLatin1Char('x')), {1, 2}};
    holder = nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    if (std::strcmp(argv[1], "qt") == 0)
        leakQtThreadData();
    else if (std::strcmp(argv[1], "own") == 0)
        leakOwnBlock();
    else if (std::strcmp(argv[1], "ownholdingqt") == 0)
        leakOwnObjectHoldingQtData();
    else
        return 2;
    clearStack();
    return 0;
}
