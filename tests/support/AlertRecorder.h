// Records every alert the code under test shows and answers it, so no test ever
// blocks on a dialog. Answers are taken from a queue; when it is empty the
// default answer is used (by default the first button).
#pragma once
#include "platform/Alerts.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {
class AlertRecorder {
public:
    AlertRecorder();
    ~AlertRecorder();

    // Queue an answer by button label (must exist) or index.
    void Answer(const std::string& label) { fLabels.push_back(label); }
    void SetDefaultIndex(int index) { fDefault = index; }
    // Runs with every alert before it is answered, to look at the windows then.
    void OnAlert(std::function<void(const AlertRecord&)> hook) { fHook = std::move(hook); }

    const std::vector<AlertRecord>& Alerts() const { return fAlerts; }
    size_t Count() const { return fAlerts.size(); }
    void Clear() { fAlerts.clear(); }
    // Texts of the alerts, in order.
    std::vector<std::string> Texts() const;

private:
    int Respond(const AlertRecord& alert);

    std::vector<AlertRecord> fAlerts;
    std::deque<std::string> fLabels;
    int fDefault = 0;
    std::function<void(const AlertRecord&)> fHook;
};
} // namespace testsupport
