/*
 * Hands each alert to the responder if one is set, else to the presenter, else to stderr. Both
 * callbacks live in function-local statics, so they are constructed at first use even when set
 * during static initialization.
 */
#include "platform/Alerts.h"

#include <cstdio>

namespace {
AlertFunction& Presenter()
{
    static AlertFunction presenter;
    return presenter;
}
AlertFunction& Responder()
{
    static AlertFunction responder;
    return responder;
}
} // namespace

int Alert(const std::string& title, const std::string& text, const std::vector<std::string>& buttons, AlertType type)
{
    AlertRecord record{title, text, buttons, type};
    if (Responder())
        return Responder()(record);
    if (Presenter())
        return Presenter()(record);
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    // Three buttons give index 2.
    return buttons.empty() ? 0 : int(buttons.size()) - 1;
}

void SetAlertPresenter(AlertFunction presenter)
{
    Presenter() = std::move(presenter);
}

void SetAlertResponder(AlertFunction responder)
{
    Responder() = std::move(responder);
}
