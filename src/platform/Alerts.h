// Alerts: one function shows every alert (title, text, buttons, icon) and returns
// the index of the button pressed. The widget layer installs the presenter;
// tests install a responder that records each alert and answers it.
#pragma once
#include <functional>
#include <string>
#include <vector>

enum class AlertType { Info, Idea, Warning, Stop };

struct AlertRecord {
    std::string title;
    std::string text;
    std::vector<std::string> buttons;
    AlertType type = AlertType::Info;
};

using AlertFunction = std::function<int(const AlertRecord&)>;

// Shows the alert synchronously (GUI thread only). Without a presenter or a
// responder the alert is written to stderr and the last button is returned.
int Alert(const std::string& title, const std::string& text, const std::vector<std::string>& buttons,
    AlertType type = AlertType::Info);

void SetAlertPresenter(AlertFunction presenter);
// A responder takes precedence over the presenter; pass {} to remove it.
void SetAlertResponder(AlertFunction responder);
