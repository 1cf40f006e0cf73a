#pragma once
// The target size of the discs the tests convert to. Before a conversion the program asks for
// the whole target in free room (twice that for an image), which a test machine need not have
// for a DVD-5; the tests' short samples get the highest bit rate all the same.
namespace qv::test {

inline constexpr int kTestTargetMb = 200;

} // namespace qv::test
