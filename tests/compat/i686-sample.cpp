// Compiled by the instruction check's own test: for the Pentium Pro the
// larger of two numbers is a conditional move, which the check must find
// and name; for the i486 it is a branch, which the check must let pass.
extern "C" int LargerOfTwo(int a, int b) { return a > b ? a : b; }
