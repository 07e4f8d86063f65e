#include "sheet/sheetguard.h"

namespace {
SheetOperationGuard *g_guard = nullptr;
}

SheetOperationGuard::~SheetOperationGuard() = default;

SheetOperationGuard *SheetOperationGuard::instance()
{
    return g_guard;
}

void SheetOperationGuard::setInstance(SheetOperationGuard *guard)
{
    g_guard = guard;
}
