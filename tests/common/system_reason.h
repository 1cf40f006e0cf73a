#pragma once
// The C library's reason for an error number ("Permission denied") as the program a test
// starts is told it. The program takes its locale from its environment, so the reason comes
// in the machine's words for its language where the machine has that locale and the library's
// messages in it, and in English where it has not; a test that expects the reason asks here
// instead of naming one language's words.
#include <string>
#include <vector>

namespace qv::test {

// The reason strerror gives for `error` in a program started with this process's environment
// changed by `changes` ("NAME=value" sets a variable, "NAME" alone removes it), once it has
// set its locale from that environment as the program does at start. Where that reason is
// the untranslated English one (the machine lacks the locale or the messages), `own` when
// given: the program's own words for it, for a program that translates the English reason
// with its tables.
std::string SystemReason(int error, const std::vector<std::string>& changes = {},
                         const std::string& own = {});

// The words of env(1) that make those changes to the environment of the program it starts.
std::string EnvWords(const std::vector<std::string>& changes);

} // namespace qv::test
