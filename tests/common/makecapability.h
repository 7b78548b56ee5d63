// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_TESTS_MAKECAPABILITY_H
#define CAPABILITY_TESTS_MAKECAPABILITY_H

#include <capability.h>

// Builds a Capability from a name and a state through its two setters, so that a test can write
// one as a single expression.
inline Capability makeCapability(const QString &name, int state)
{
    Capability capability;
    capability.setName(name);
    capability.setState(state);
    return capability;
}

#endif // CAPABILITY_TESTS_MAKECAPABILITY_H
