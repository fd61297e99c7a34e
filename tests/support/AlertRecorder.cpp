/*
 * Registers itself as the alert responder while it lives, storing each alert before answering with
 * a button index.
 */
#include "support/AlertRecorder.h"

namespace testsupport {

AlertRecorder::AlertRecorder()
{
    // The lambda keeps this, so the recorder must stay at one address until its destructor runs.
    SetAlertResponder([this](const AlertRecord& alert) { return Respond(alert); });
}

AlertRecorder::~AlertRecorder()
{
    SetAlertResponder({});
}

int AlertRecorder::Respond(const AlertRecord& alert)
{
    fAlerts.push_back(alert);
    if (fHook)
        fHook(alert);
    if (!fLabels.empty()) {
        std::string label = fLabels.front();
        // Used up even without a match, which falls to fDefault; "OK" among {"Cancel", "OK"} gives
        // 1.
        fLabels.pop_front();
        for (size_t i = 0; i < alert.buttons.size(); ++i)
            if (alert.buttons[i] == label)
                return int(i);
    }
    return fDefault;
}

std::vector<std::string> AlertRecorder::Texts() const
{
    std::vector<std::string> texts;
    for (const auto& a : fAlerts)
        texts.push_back(a.text);
    return texts;
}

} // namespace testsupport
