#pragma once

#include "host/platform/machine_facts.h"

namespace norvi::test {

// A Windows 10 machine with every fact present; its device id is the hash of
// "16384_8_PC-1_u_10_0_19045".
inline norvi::platform::MachineFacts sampleMachineFacts() {
    return norvi::platform::MachineFacts{.memoryMiB = 16384,
                                         .processorCount = 8,
                                         .computerName = "PC-1",
                                         .userName = "u",
                                         .osMajor = 10,
                                         .osMinor = 0,
                                         .osBuild = 19045};
}

}  // namespace norvi::test
