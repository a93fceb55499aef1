// A program that returns at once, linked as pelkoctl is (pelko-libraries-only) or to the C++ runtime
// alone (pelko-runtime-only): StartupBench's measures of what loading those libraries costs, so that
// the rest of pelkoctl's start-up is its own work.
int main() { return 0; }
