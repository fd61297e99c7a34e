#include "panes/ListSource.h"

QString ListSource::HeaderText() const
{
    return DisplayName(Path());
}

bool ListSource::ShowsFolder(const std::string&) const
{
    return false;
}
