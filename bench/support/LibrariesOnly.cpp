// A program that loads the libraries pelkoctl loads and returns at once: StartupBench's measure of
// what loading them costs, so that the rest of pelkoctl's start-up is its own work.
int main() { return 0; }
