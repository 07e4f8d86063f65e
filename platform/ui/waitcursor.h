#pragma once

// Shows the hourglass cursor while a guard lives; guards nest.

namespace ui {

// Shows the hourglass (Qt's wait cursor) as the application's override
// cursor while the guard lives; restored on every way out of the scope.
// Guards nest: each one pushes and pops one override cursor.
class WaitCursor
{
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;

    // Restores the cursor early; the destructor then does nothing.
    void release();

private:
    bool m_active = false;
};

} // namespace ui
