#pragma once
// Runs one test of the running test program again in a process of its own, for
// tests of values each process draws afresh (the keys of keyed hashes): the
// test prints what it drew when the flag is set in its environment, and the
// caller compares what two processes printed.
//
//   TEST(Memo, PrintsItsHash) {
//       if (std::getenv("BRUNDAX_PRINT_MEMO_HASH")) std::printf("hash: %016llx\n", ...);
//   }
//   const std::string one = testkit::output_of_test_in_own_process("Memo.PrintsItsHash", "BRUNDAX_PRINT_MEMO_HASH");

#include <string>

namespace brundax::testkit {

// The standard output of the test `test_name` (Suite.Name) run alone by this
// program in a new process whose environment also sets `flag` to 1; empty when
// the process could not start or did not exit with 0.
std::string output_of_test_in_own_process(const std::string& test_name, const std::string& flag);

// The hexadecimal text after "`label`: " on a line of `output`; empty when none.
std::string printed_value(const std::string& output, const std::string& label);

}  // namespace brundax::testkit
