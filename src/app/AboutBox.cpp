/*
 * Puts the version, maker and contact constants into one text and shows it as an alert.
 */
#include "app/AboutBox.h"

#include "platform/Alerts.h"

std::string AboutText()
{
    return std::string("Pantrel ") + kProgramVersion + "\n\n" + kAboutMaker + "\n\n\n" + "E-Mail:\t" + kAboutEmail +
        "\n" + "Web:\t\t" + kAboutWeb;
}

void DoAboutBox()
{
    Alert(kAboutTitle, AboutText(), {kAboutButton}, AlertType::Info);
}
