#include "panes/DirPane.h"
#include "panes/PTTree.h"

void DirPane::DoTree() {}
void DirPane::UnDoTree() {}
