/*
 * Destroying the handle cancels its call through the shared token.
 */
#include "panes/OffGuiCall.h"

OffGuiCall::~OffGuiCall()
{
    Cancel();
}

void OffGuiCall::Cancel()
{
    fToken.Cancel();
}
