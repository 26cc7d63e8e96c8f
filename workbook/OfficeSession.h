#pragma once
// A connected office of our own: the process and its desktop. Holds UNO types, so only the
// spreadsheet layer's sources (and the template maker) include this header.
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/uno/Exception.hpp>
#include <com/sun/star/uno/Sequence.hxx>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <rtl/ustring.hxx>

#include <string>
#include <vector>

#include "workbook/OfficeProcess.h"

using rtl::OString;
using rtl::OUString;

namespace workbook {

class OfficeSession {
public:
    // Starts the office and connects to it; throws std::runtime_error with the reason, after
    // ending whatever it started.
    OfficeSession();
    ~OfficeSession() { Quit(); }
    OfficeSession(const OfficeSession&) = delete;
    OfficeSession& operator=(const OfficeSession&) = delete;

    const css::uno::Reference<css::frame::XDesktop2>& desktop() const;
    const css::uno::Reference<css::uno::XComponentContext>& context() const { return context_; }
    OfficeProcess& process() { return process_; }

    // Asks the office to terminate, waits for it, kills its process group when it must and
    // removes its profile. Never throws; safe to call again.
    void Quit() noexcept;

    // A std::runtime_error for a failed call: "what: reason", or the office's end when it died.
    [[noreturn]] void Fail(const std::string& what, const css::uno::Exception& e);
    [[noreturn]] void Fail(const std::string& what, const std::string& reason);

private:
    void Connect();

    OfficeProcess process_;
    css::uno::Reference<css::uno::XComponentContext> context_;
    css::uno::Reference<css::frame::XDesktop2> desktop_;
};

OUString ToOUString(const std::string& text);     // bytes taken as UTF-8
std::string ToString(const OUString& text);
// The file URL of a path (made absolute); throws std::runtime_error when it has none.
OUString FileUrl(const std::string& path);
css::beans::PropertyValue Prop(const char* name, const css::uno::Any& value);
css::uno::Sequence<css::beans::PropertyValue> Props(const std::vector<css::beans::PropertyValue>& props);

}  // namespace workbook
