// Microsoft Word automation over plain IDispatch, and WPS Office's through
// the same calls. Built only on Windows; kept free of Qt so it stays a thin,
// checkable layer over COM.
#include "convert/WordAutomation_win.h"

// windows.h must come first.
#include <windows.h>

#include <oleauto.h>

#include <cwchar>
#include <initializer_list>
#include <vector>

namespace {

constexpr long kFormatDocumentDefault = 16; // wdFormatDocumentDefault: .docx
constexpr long kExportFormatPdf = 17; // wdExportFormatPDF
// msoAutomationSecurityForceDisable: files opened through automation run no
// macros. Word starts with msoAutomationSecurityLow, which runs them all, so
// a .doc from anyone would run its AutoOpen unasked.
constexpr long kAutomationSecurityForceDisable = 3;

// A busy Word turns calls away (RPC_E_CALL_REJECTED) rather than queue them,
// for instance while it is still starting; they are tried again for this long.
constexpr DWORD kRetryRejectedForMs = 30000;
constexpr DWORD kRetryRejectedEveryMs = 250;

// Holds COM open on the current thread. It must outlive every interface pointer used there, so
// owners declare it before their Dispatch members or locals.
class ComApartment {
public:
    ComApartment()
        : m_result(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))
    {
    }
    ~ComApartment()
    {
        // Each successful CoInitializeEx, S_FALSE included, needs one CoUninitialize. A failed one
        // must not be balanced.
        if (SUCCEEDED(m_result))
            CoUninitialize();
    }
    // RPC_E_CHANGED_MODE means the thread already has COM in another mode: calls work, but that
    // setup is not ours to undo.
    bool usable() const { return SUCCEEDED(m_result) || m_result == RPC_E_CHANGED_MODE; }

private:
    HRESULT m_result;
};

// Tries calls the server turned away for being busy again, for a while,
// instead of failing them at once as COM does by default. Registered for the
// calling thread (a single-threaded apartment's only) while it lives, then
// the filter there before is put back.
class RetryBusyCalls final : public IMessageFilter {
public:
    RetryBusyCalls()
        : m_registered(SUCCEEDED(CoRegisterMessageFilter(this, &m_previous)))
    {
    }
    ~RetryBusyCalls()
    {
        if (!m_registered)
            return;
        IMessageFilter* ours = nullptr;
        CoRegisterMessageFilter(m_previous, &ours);
        if (m_previous)
            m_previous->Release();
    }
    RetryBusyCalls(const RetryBusyCalls&) = delete;
    RetryBusyCalls& operator=(const RetryBusyCalls&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMessageFilter)) {
            *object = static_cast<IMessageFilter*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Unregistered before it goes, so COM's references need no counting.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    DWORD STDMETHODCALLTYPE HandleInComingCall(DWORD, HTASK, DWORD, LPINTERFACEINFO) override
    {
        return SERVERCALL_ISHANDLED;
    }
    DWORD STDMETHODCALLTYPE RetryRejectedCall(HTASK, DWORD elapsed_ms, DWORD rejection) override
    {
        // A call rejected for good (SERVERCALL_REJECTED) is not tried again.
        if (rejection == SERVERCALL_RETRYLATER && elapsed_ms < kRetryRejectedForMs)
            return kRetryRejectedEveryMs;
        return static_cast<DWORD>(-1);
    }
    DWORD STDMETHODCALLTYPE MessagePending(HTASK, DWORD, DWORD) override { return PENDINGMSG_WAITDEFPROCESS; }

private:
    IMessageFilter* m_previous = nullptr;
    bool m_registered;
};

// An owned IDispatch pointer.
class Dispatch {
public:
    Dispatch() = default;
    explicit Dispatch(IDispatch* object)
        : m_object(object)
    {
    }
    ~Dispatch() { reset(); }
    Dispatch(const Dispatch&) = delete;
    Dispatch& operator=(const Dispatch&) = delete;
    // Takes over the reference without AddRef; the emptied source then releases nothing.
    Dispatch(Dispatch&& other) noexcept
        : m_object(other.m_object)
    {
        other.m_object = nullptr;
    }
    Dispatch& operator=(Dispatch&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_object = other.m_object;
            other.m_object = nullptr;
        }
        return *this;
    }
    void reset()
    {
        if (m_object)
            m_object->Release();
        m_object = nullptr;
    }
    IDispatch* get() const { return m_object; }
    // For functions that write a new pointer: the old reference is released first, or the write
    // would leak it.
    IDispatch** out()
    {
        reset();
        return &m_object;
    }
    explicit operator bool() const { return m_object != nullptr; }

private:
    IDispatch* m_object = nullptr;
};

class Variant {
public:
    Variant() { VariantInit(&m_value); }
    ~Variant() { VariantClear(&m_value); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    static Variant text(const std::wstring& value)
    {
        Variant v;
        v.m_value.vt = VT_BSTR;
        v.m_value.bstrVal = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
        return v;
    }
    static Variant number(long value)
    {
        Variant v;
        v.m_value.vt = VT_I4;
        v.m_value.lVal = value;
        return v;
    }
    static Variant boolean(bool value)
    {
        Variant v;
        v.m_value.vt = VT_BOOL;
        v.m_value.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
        return v;
    }
    Variant(Variant&& other) noexcept
        : m_value(other.m_value)
    {
        VariantInit(&other.m_value);
    }
    VARIANT* get() { return &m_value; }
    const VARIANT& value() const { return m_value; }
    void clear() { VariantClear(&m_value); }

private:
    VARIANT m_value;
};

// The system's text for an error code, or the code itself where the system
// has none (an office's own codes).
std::wstring system_text(HRESULT result)
{
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(result), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = text ? text : L"";
    if (text)
        LocalFree(text);
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' '))
        message.pop_back();
    if (message.empty()) {
        wchar_t code[32];
        swprintf(code, sizeof code / sizeof code[0], L"COM error 0x%08lX", static_cast<unsigned long>(result));
        message = code;
    }
    return message;
}

// What went wrong: the exception's own description where the server gave
// one, else the system's text for its code, else for the call's result.
std::wstring describe(HRESULT result, EXCEPINFO* exception)
{
    if (exception) {
        // A server may leave the exception to be filled in only when asked.
        if (exception->pfnDeferredFillIn) {
            exception->pfnDeferredFillIn(exception);
            exception->pfnDeferredFillIn = nullptr;
        }
        if (SysStringLen(exception->bstrDescription) > 0)
            return std::wstring(exception->bstrDescription, SysStringLen(exception->bstrDescription));
        if (FAILED(exception->scode))
            return system_text(exception->scode);
    }
    return system_text(result);
}

// Calls a method or property by name; arguments in their natural order.
bool invoke(IDispatch* object, WORD kind, const wchar_t* name, std::vector<VARIANT> arguments, VARIANT* result,
    std::wstring* error)
{
    // Members are looked up by name at run time, so a wrong name appears only here, as a failed
    // call.
    DISPID id = 0;
    LPOLESTR member = const_cast<LPOLESTR>(name);
    HRESULT hr = object->GetIDsOfNames(IID_NULL, &member, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) {
        *error = std::wstring(name) + L": " + describe(hr, nullptr);
        return false;
    }
    // IDispatch takes arguments last to first.
    std::vector<VARIANT> reversed(arguments.rbegin(), arguments.rend());
    // Open(file, false, true, false) is therefore passed as false, true, false, file. The fields
    // are the arguments, the named ids, the argument count and the named count.
    DISPPARAMS parameters = {
        reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    // A property put must label its new value with this id, the one case here of a named argument.
    DISPID named = DISPID_PROPERTYPUT;
    if (kind == DISPATCH_PROPERTYPUT) {
        parameters.rgdispidNamedArgs = &named;
        parameters.cNamedArgs = 1;
    }
    EXCEPINFO exception = {};
    hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, kind, &parameters, result, &exception, nullptr);
    if (FAILED(hr)) {
        *error = std::wstring(name) + L": " + describe(hr, hr == DISP_E_EXCEPTION ? &exception : nullptr);
        // The caller owns these strings. They are freed after describe has copied its text, and
        // those the server left null are ignored by SysFreeString.
        SysFreeString(exception.bstrSource);
        SysFreeString(exception.bstrDescription);
        SysFreeString(exception.bstrHelpFile);
        return false;
    }
    return true;
}

bool has_member(IDispatch* object, const wchar_t* name)
{
    DISPID id = 0;
    LPOLESTR member = const_cast<LPOLESTR>(name);
    return SUCCEEDED(object->GetIDsOfNames(IID_NULL, &member, 1, LOCALE_USER_DEFAULT, &id));
}

bool set_property(IDispatch* object, const wchar_t* name, const Variant& value, std::wstring* error)
{
    return invoke(object, DISPATCH_PROPERTYPUT, name, {value.value()}, nullptr, error);
}

bool get_property(IDispatch* object, const wchar_t* name, Variant* value)
{
    std::wstring ignored;
    return invoke(object, DISPATCH_PROPERTYGET, name, {}, value->get(), &ignored);
}

// A property as a number (a Boolean's true is -1); false when it cannot be read.
bool get_number(IDispatch* object, const wchar_t* name, long* number)
{
    Variant value;
    if (!get_property(object, name, &value) || FAILED(VariantChangeType(value.get(), value.get(), 0, VT_I4)))
        return false;
    *number = value.value().lVal;
    return true;
}

// Fetches an object through a property or a method, as kind says. On failure *out keeps what it
// held.
bool get_object(IDispatch* object, const wchar_t* name, std::vector<VARIANT> arguments, WORD kind, Dispatch* out,
    std::wstring* error)
{
    Variant result;
    if (!invoke(object, kind, name, std::move(arguments), result.get(), error))
        return false;
    if (result.value().vt != VT_DISPATCH || !result.value().pdispVal) {
        *error = std::wstring(name) + L": no object returned";
        return false;
    }
    // result releases its own reference when it goes out of scope, so *out needs one more to keep
    // the object alive.
    result.get()->pdispVal->AddRef();
    *out->out() = result.get()->pdispVal;
    return true;
}

// The running office and what is needed to leave it as it was found. Word
// starts a new instance for each client; WPS Office may hand over the one the
// user has open, whose windows and documents are theirs.
struct Application {
    Dispatch object;
    bool was_visible = false; // shown when we got it: the user's, left shown
    // The settings it had, put back if it is left running.
    Variant alerts;
    Variant security;
    // Why macros could not be turned off (some WPS Office versions refuse),
    // said only if a document then fails to open.
    std::wstring security_refused;
};

// Starts a hidden Word (or the office `prog_id` names) that shows no alerts
// and runs no macros of the files it opens.
bool start_word(const std::wstring& prog_id, Application* word, std::wstring* error)
{
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(prog_id.c_str(), &clsid);
    if (FAILED(hr)) {
        *error = prog_id + L": " + describe(hr, nullptr);
        return false;
    }
    hr = CoCreateInstance(
        clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, reinterpret_cast<void**>(word->object.out()));
    if (FAILED(hr)) {
        *error = prog_id + L": " + describe(hr, nullptr);
        return false;
    }
    IDispatch* application = word->object.get();
    // Before anything is opened.
    get_property(application, L"AutomationSecurity", &word->security);
    if (!set_property(application, L"AutomationSecurity", Variant::number(kAutomationSecurityForceDisable),
            &word->security_refused))
        word->security.clear();
    long visible = 0;
    word->was_visible = get_number(application, L"Visible", &visible) && visible != 0;
    if (!word->was_visible && !set_property(application, L"Visible", Variant::boolean(false), error))
        return false;
    get_property(application, L"DisplayAlerts", &word->alerts);
    return set_property(application, L"DisplayAlerts", Variant::boolean(false), error);
}

// Opens a document read-only, without conversion prompts and out of the recent files.
bool open_document(const Application& word, const std::wstring& path, Dispatch* document, std::wstring* error)
{
    Dispatch documents;
    Variant file = Variant::text(path);
    Variant confirmConversions = Variant::boolean(false);
    Variant readOnly = Variant::boolean(true);
    Variant addToRecentFiles = Variant::boolean(false);
    const bool opened = get_object(word.object.get(), L"Documents", {}, DISPATCH_PROPERTYGET, &documents, error)
        && get_object(documents.get(), L"Open",
            {file.value(), confirmConversions.value(), readOnly.value(), addToRecentFiles.value()}, DISPATCH_METHOD,
            document, error);
    if (!opened && !word.security_refused.empty())
        *error += L" (macros were not turned off: " + word.security_refused + L")";
    return opened;
}

// Closes a document without saving, ignoring errors.
void close_document(Dispatch* document)
{
    // An open that failed leaves nothing to close, so callers need not check first.
    if (!*document)
        return;
    std::wstring ignored;
    Variant saveChanges = Variant::boolean(false);
    invoke(document->get(), DISPATCH_METHOD, L"Close", {saveChanges.value()}, nullptr, &ignored);
    document->reset();
}

// Quits the office once ours are closed, unless it is the user's: shown when
// we got it, or holding documents that are not ours.
void quit_word(Application* word)
{
    if (!word->object)
        return;
    IDispatch* application = word->object.get();
    std::wstring ignored;
    Dispatch documents;
    long open = 0;
    const bool othersOpen = get_object(application, L"Documents", {}, DISPATCH_PROPERTYGET, &documents, &ignored)
        && get_number(documents.get(), L"Count", &open) && open > 0;
    if (word->was_visible || othersOpen) {
        if (word->alerts.value().vt != VT_EMPTY)
            set_property(application, L"DisplayAlerts", word->alerts, &ignored);
        if (word->security.value().vt != VT_EMPTY)
            set_property(application, L"AutomationSecurity", word->security, &ignored);
    } else {
        invoke(application, DISPATCH_METHOD, L"Quit", {}, nullptr, &ignored);
    }
    word->object.reset();
}

} // namespace

std::wstring automation_class_id(const std::wstring& prog_id)
{
    ComApartment apartment;
    CLSID clsid;
    wchar_t text[40];
    if (!apartment.usable() || FAILED(CLSIDFromProgID(prog_id.c_str(), &clsid))
        || StringFromGUID2(clsid, text, sizeof text / sizeof text[0]) == 0)
        return {};
    return text;
}

bool word_convert_to_docx(
    const std::wstring& prog_id, const std::wstring& doc_path, const std::wstring& docx_path, std::wstring* error)
{
    ComApartment apartment;
    if (!apartment.usable()) {
        *error = L"COM initialisation failed";
        return false;
    }
    RetryBusyCalls retry;
    Application word;
    Dispatch document;
    bool ok = start_word(prog_id, &word, error) && open_document(word, doc_path, &document, error);
    if (ok) {
        DeleteFileW(docx_path.c_str());
        Variant target = Variant::text(docx_path);
        Variant format = Variant::number(kFormatDocumentDefault);
        // SaveAs2 came with Word 2010; older Words, and WPS Office versions
        // that lack it, take the same two arguments as SaveAs.
        const wchar_t* save = has_member(document.get(), L"SaveAs2") ? L"SaveAs2" : L"SaveAs";
        ok = invoke(document.get(), DISPATCH_METHOD, save, {target.value(), format.value()}, nullptr, error);
    }
    // Whatever happened: close the document and quit Word.
    close_document(&document);
    quit_word(&word);
    return ok;
}

struct WordPdfSession::State {
    std::wstring prog_id;
    ComApartment apartment;
    RetryBusyCalls retry;
    Application word;
};

WordPdfSession::WordPdfSession(const std::wstring& prog_id)
    : m_state(new State)
{
    m_state->prog_id = prog_id;
}

WordPdfSession::~WordPdfSession()
{
    // Also right when start failed or was never called, since quit_word accepts an empty pointer.
    quit_word(&m_state->word);
}

bool WordPdfSession::start(std::wstring* error)
{
    if (!m_state->apartment.usable()) {
        *error = L"COM initialisation failed";
        return false;
    }
    return start_word(m_state->prog_id, &m_state->word, error);
}

bool WordPdfSession::export_pdf(const std::wstring& docx_path, const std::wstring& pdf_path, std::wstring* error)
{
    if (!m_state->word.object) {
        *error = L"Word is not running";
        return false;
    }
    Dispatch document;
    bool ok = open_document(m_state->word, docx_path, &document, error);
    if (ok) {
        Variant target = Variant::text(pdf_path);
        Variant format = Variant::number(kExportFormatPdf);
        ok = invoke(
            document.get(), DISPATCH_METHOD, L"ExportAsFixedFormat", {target.value(), format.value()}, nullptr, error);
    }
    close_document(&document);
    return ok;
}
