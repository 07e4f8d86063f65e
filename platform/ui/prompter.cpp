#include "ui/prompter.h"

#include "ui/qtprompter.h"

namespace ui {

namespace {
Prompter *g_installed = nullptr;
}

Prompter::~Prompter() = default;

void Prompter::information(const QString &text, const QString &caption)
{
    message(text, caption, Icon::Information, Button::Ok, Button::Ok);
}

void Prompter::warning(const QString &text, const QString &caption)
{
    message(text, caption, Icon::Warning, Button::Ok, Button::Ok);
}

void Prompter::error(const QString &text, const QString &caption)
{
    message(text, caption, Icon::Critical, Button::Ok, Button::Ok);
}

bool Prompter::question(const QString &text, const QString &caption, Button defaultButton)
{
    return message(text, caption, Icon::Question, Button::Yes | Button::No, defaultButton)
        == Button::Yes;
}

Prompter &Prompter::instance()
{
    if (g_installed)
        return *g_installed;
    static QtPrompter qtPrompter;
    return qtPrompter;
}

void Prompter::setInstance(Prompter *prompter)
{
    g_installed = prompter;
}

Prompter *Prompter::installedInstance()
{
    return g_installed;
}

ScopedPrompter::ScopedPrompter(Prompter &prompter)
    : m_previous(Prompter::installedInstance())
{
    Prompter::setInstance(&prompter);
}

ScopedPrompter::~ScopedPrompter()
{
    Prompter::setInstance(m_previous);
}

} // namespace ui
