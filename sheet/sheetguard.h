#pragma once

class TCellSheet;

// The operator check and the operation log of printing, export and saving.
// They apply only while a user is logged in; the login module installs one
// guard for the process.  Without a guard every operation runs unguarded
// and nothing is logged.
class SheetOperationGuard
{
public:
    virtual ~SheetOperationGuard();

    // A user is logged in: guarded operations ask for the check.
    virtual bool loginPresent() const = 0;
    // Asks the operator for his password; false refuses the operation.
    virtual bool confirmOperatorPassword(TCellSheet &sheet) = 0;
    // Writes one record of a print (kind 4) or an output (kind 5).
    virtual void logFileOperation(TCellSheet &sheet, int kind) = 0;

    // The process-wide guard (null when none).  The caller keeps ownership
    // and uninstalls it (nullptr) before destroying it.
    static SheetOperationGuard *instance();
    static void setInstance(SheetOperationGuard *guard);
};
