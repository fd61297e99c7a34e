#include "panes/OffGuiCall.h"

#include <QThreadPool>

void OffGuiCall::RunOnWorker(std::function<void()> job)
{
    QThreadPool::globalInstance()->start(std::move(job));
}
