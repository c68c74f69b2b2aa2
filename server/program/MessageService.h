#pragma once
// Modal messages: a box shown, or a question asked with its buttons. The Qt host shows message
// boxes, zs-extract writes them to its output, tests record them; the engine, the dialogs and the
// shell show their boxes through it.

#include <functional>
#include <string>

namespace zs::program {

enum class MessageIcon { Critical, Question, Exclamation, Information };

/// The buttons of a modal question.
enum class MessageButtons { RetryCancel, YesNo, AbortRetryIgnore };
enum class MessageAnswer { Retry, Cancel, Yes, No, Abort, Ignore };

/// The answer that ends the waiting: Cancel for Retry/Cancel, No for Yes/No, Abort for
/// Abort/Retry/Ignore.
constexpr MessageAnswer endingAnswer(MessageButtons buttons)
{
    return buttons == MessageButtons::RetryCancel ? MessageAnswer::Cancel
           : buttons == MessageButtons::YesNo     ? MessageAnswer::No
                                                  : MessageAnswer::Abort;
}

/// Modal messages. The Qt host shows a message box; tests record the calls.
class MessageService {
  public:
    virtual ~MessageService() = default;
    virtual void show(const std::string& text, MessageIcon icon, const std::string& title) = 0;
    /// Asks a question with `buttons`. A service that cannot ask, and a box nobody answers in a
    /// scheduled run, gives the answer that ends the waiting (endingAnswer).
    virtual MessageAnswer ask(const std::string& /*text*/, MessageIcon /*icon*/, const std::string& /*title*/,
                              MessageButtons buttons)
    {
        return endingAnswer(buttons);
    }
};

/// Shows each text as a box (the exclamation icon, "Attenzione."): where the program sends what a
/// settings save says of itself.
inline std::function<void(const std::string&)> noticeBoxes(MessageService& messages)
{
    return [&messages](const std::string& text) { messages.show(text, MessageIcon::Exclamation, "Attenzione."); };
}

} // namespace zs::program
