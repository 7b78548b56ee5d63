// SPDX-License-Identifier: BSD-3-Clause
// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>

// The builder's class as a host or a platform library exports it.
#ifndef QJSONOBJECTBRENK_EXPORT_H
#define QJSONOBJECTBRENK_EXPORT_H
#define QJSONOBJECTBRENK_EXPORT __attribute__((visibility("default")))
#endif
