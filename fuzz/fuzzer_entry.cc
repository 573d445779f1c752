// The libFuzzer entry of one target; QUORVIN_FUZZ_ENTRY names its FuzzOne
// function (set per target in CMakeLists.txt).
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return QUORVIN_FUZZ_ENTRY(data, size); }
