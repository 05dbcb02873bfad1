// Test-only (Windows build): a function linked ahead of the stack probe's own
// in another build of the probe DLL, so that the probe's functions lie about
// 0x230 bytes further into that build's file, and the probe's addresses
// there fall into this one.
extern "C" void StackProbePadding() { __asm__ volatile(".fill 0x230, 1, 0x90"); }
