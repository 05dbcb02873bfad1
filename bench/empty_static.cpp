// Does nothing: the start-up and exit cost of a statically linked program,
// which whole_process.py sets the processor-index route against.
int main() { return 0; }
