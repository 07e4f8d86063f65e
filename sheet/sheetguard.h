#pragma once

// The operator check and operation log of printing, export and saving, while a
// user is logged in.

class TCellSheet;

// The operator check and the operation log of printing, export and saving.
// They apply only while a user is logged in.  The process's guard is the
// login guard below unless another one is installed (tests).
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

    // The process-wide guard: the installed one, else the login guard.
    static SheetOperationGuard *instance();
    // Installs a guard; the caller keeps ownership and uninstalls it
    // (nullptr, which restores the login guard) before destroying it.
    static void setInstance(SheetOperationGuard *guard);
};

// The guard of the login component: after a certificate login (CAWM) the
// operator types his password on the on-screen keyboard unless his role
// (1, 2 or 4) exempts him; every print or output is recorded with a copy of
// the workbook ("Cellfile.tmp" in the program directory, removed again) in
// the system log (CAWM) or through the audit library (NeedLog).  Without a
// login nothing is asked and nothing is logged.
class LoginSheetGuard : public SheetOperationGuard
{
public:
    bool loginPresent() const override;
    bool confirmOperatorPassword(TCellSheet &sheet) override;
    void logFileOperation(TCellSheet &sheet, int kind) override;
};
