// testing::exitWhileThreadsRun: ends the program, as returning from main does, while threads of a
// test are still at work, and lets them go on once the ending has destroyed what it destroys.
#pragma once

#include <functional>

namespace pelko::testing {

/// Starts `threads` threads that each do `step` again and again, waits until every one has done
/// it once, then ends the program with std::exit(0). The waiting resumes after the ending has run
/// the destructors of everything made since the program started and the libraries' clean-up at
/// exit: each further step then reaches what is left, so one that reaches something gone shows
/// (under the sanitizers, as a report and a failing exit status). The steps are waited for with
/// patience for a loaded machine, never as a verdict. For the statement of a death test.
[[noreturn]] void exitWhileThreadsRun(int threads, std::function<void()> step);

}  // namespace pelko::testing
