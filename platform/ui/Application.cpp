#include "platform/ui/Application.hpp"

namespace pelko::ui {

Application& Application::shared() {
    static Application application;
    return application;
}

void Application::terminate() {
    terminateRequested_ = true;
    if (onTerminate) onTerminate();
}

}  // namespace pelko::ui
