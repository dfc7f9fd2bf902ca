// The CUPS calls the program makes, each loading libcups on first use: the
// library and the twenty it brings (TLS, Kerberos, Avahi) cost a noticeable
// part of start-up, and the window needs none of them until a printer is
// set up or a job is sent. The package depends on libcups2 by name.
//
// Without the library every call fails as with a spooler that cannot be
// reached, with a message saying why. The programs do not link libcups: a
// CUPS function used elsewhere and not forwarded here fails the link, and
// belongs here.

#include <cups/cups.h>
#include <cups/pwg.h>

#include <cstdarg>
#include <cstdio>
#include <dlfcn.h>

namespace {

// Loaded once for the run and never unloaded: the data libcups keeps per
// thread is freed by its own code when a thread ends.
void* Library()
{
    // The initialiser of a static local runs once, even when two threads arrive together, and its
    // result is kept whatever it is. A null is remembered too, so libcups installed while the
    // program runs is not found before the next start.
    static void* const library = [] {
        // Lazy binding puts off resolving each function until it is called, which keeps the load
        // short. RTLD_LOCAL keeps the library's names out of the lookups of other modules.
        void* handle = dlopen("libcups.so.2", RTLD_LAZY | RTLD_LOCAL);
        return handle ? handle : dlopen("libcups.so", RTLD_LAZY | RTLD_LOCAL);
    }();
    return library;
}

// The function itself is the template argument, not its type, so each CUPS function gets its own
// instantiation and its own static pointer. Keyed by type alone, cupsServer and cupsUser, which
// have the same signature, would share whichever pointer was looked up first. The name counts only
// in the first call for a function.
template <auto& Function>
auto Real(const char* name)
{
    using Pointer = decltype(&Function);
    static const Pointer real = [name] {
        void* library = Library();
        // The lookup goes through the library's handle because this program defines functions of
        // the same names. The null test is needed: with glibc a null handle means RTLD_DEFAULT, a
        // search of the whole program that could find the forwarder itself and recurse without
        // end.
        return library ? reinterpret_cast<Pointer>(dlsym(library, name)) : nullptr;
    }();
    // Null when the library or just this symbol is missing, so a forwarder tests it before the
    // call.
    return real;
}

// Builds the template argument and the looked-up string from one word, so the two cannot differ:
// CUPS_REAL(ippPort) becomes Real<::ippPort>("ippPort"). A wrong string would call some other
// function through this one's signature.
#define CUPS_REAL(name) Real<::name>(#name)

constexpr const char* kNoLibrary = "libcups.so.2 を読み込めません (CUPS ライブラリがインストールされていません)";

} // namespace

// The fallback returns the count it was given and leaves the array alone, so count and array still
// agree. A caller that starts with 0 and null and adds three options still has 0 and null.
int cupsAddOption(const char* name, const char* value, int num_options, cups_option_t** options)
{
    auto real = CUPS_REAL(cupsAddOption);
    return real ? real(name, value, num_options, options) : num_options;
}

// Nothing to release without the library, as cupsAddOption then allocates nothing.
void cupsFreeOptions(int num_options, cups_option_t* options)
{
    if (auto real = CUPS_REAL(cupsFreeOptions)) real(num_options, options);
}

const char* cupsGetOption(const char* name, int num_options, cups_option_t* options)
{
    auto real = CUPS_REAL(cupsGetOption);
    return real ? real(name, num_options, options) : nullptr;
}

// The destination returned is the caller's own and is released with cupsFreeDests and a count of
// 1, unlike the one from cupsGetDest.
cups_dest_t* cupsGetNamedDest(http_t* http, const char* name, const char* instance)
{
    auto real = CUPS_REAL(cupsGetNamedDest);
    return real ? real(http, name, instance) : nullptr;
}

void cupsFreeDests(int num_dests, cups_dest_t* dests)
{
    if (auto real = CUPS_REAL(cupsFreeDests)) real(num_dests, dests);
}

// A job number is above zero, so 0 means that no job was made. The reason is then asked of
// cupsLastError and cupsLastErrorString, whose fallbacks fit this one.
int cupsPrintFile2(http_t* http, const char* name, const char* filename, const char* title, int num_options,
                   cups_option_t* options)
{
    auto real = CUPS_REAL(cupsPrintFile2);
    return real ? real(http, name, filename, title, num_options, options) : 0;
}

// The fallback needs no record of earlier calls: without the library each of them failed for the
// same reason.
ipp_status_t cupsLastError()
{
    auto real = CUPS_REAL(cupsLastError);
    return real ? real() : IPP_STATUS_ERROR_SERVICE_UNAVAILABLE;
}

// The fallback is a constant with the life of the program. As with the string from libcups, the
// caller must not free it.
const char* cupsLastErrorString()
{
    auto real = CUPS_REAL(cupsLastErrorString);
    return real ? real() : kNoLibrary;
}

const char* cupsServer()
{
    auto real = CUPS_REAL(cupsServer);
    return real ? real() : "";
}

// This is libcups' own default. It has no effect without the library, since httpConnect2 then
// makes no connection to encrypt.
http_encryption_t cupsEncryption()
{
    auto real = CUPS_REAL(cupsEncryption);
    return real ? real() : HTTP_ENCRYPTION_IF_REQUESTED;
}

// 631 is the port registered for IPP.
int ippPort()
{
    auto real = CUPS_REAL(ippPort);
    return real ? real() : 631;
}

// Null is the answer to any failed connection, with or without the library. Test it before passing
// it on: to many CUPS calls a null connection is CUPS_HTTP_DEFAULT, the default server, and not an
// error.
http_t* httpConnect2(const char* host, int port, http_addrlist_t* addrlist, int family, http_encryption_t encryption,
                     int blocking, int msec, int* cancel)
{
    auto real = CUPS_REAL(httpConnect2);
    return real ? real(host, port, addrlist, family, encryption, blocking, msec, cancel) : nullptr;
}

void httpClose(http_t* http)
{
    if (auto real = CUPS_REAL(httpClose)) real(http);
}

void httpSetTimeout(http_t* http, double timeout, http_timeout_cb_t cb, void* user_data)
{
    if (auto real = CUPS_REAL(httpSetTimeout)) real(http, timeout, cb, user_data);
}

// Sizes are in hundredths of a millimetre: A4 is 21000 by 29700. The entry returned belongs to
// libcups and is not freed.
pwg_media_t* pwgMediaForSize(int width, int length)
{
    auto real = CUPS_REAL(pwgMediaForSize);
    return real ? real(width, length) : nullptr;
}

// On the fallback path keyword is not written, so the buffer may be read only after a result other
// than 0.
int pwgFormatSizeName(char* keyword, size_t keysize, const char* prefix, const char* name, int width, int length,
                      const char* units)
{
    auto real = CUPS_REAL(pwgFormatSizeName);
    return real ? real(keyword, keysize, prefix, name, width, length, units) : 0;
}

// libcups frees the request itself, whether or not it succeeds, so the caller must not delete it
// afterwards. Without the library ippNewRequest gave null and there is nothing to free.
ipp_t* cupsDoRequest(http_t* http, ipp_t* request, const char* resource)
{
    auto real = CUPS_REAL(cupsDoRequest);
    return real ? real(http, request, resource) : nullptr;
}

// The formatted form is not forwarded as it is (its arguments cannot be):
// the resource is formatted here, into the size libcups itself uses.
http_uri_status_t httpAssembleURIf(http_uri_coding_t encoding, char* uri, int urilen, const char* scheme,
                                   const char* username, const char* host, int port, const char* resourcef, ...)
{
    char resource[1024];
    va_list args;
    va_start(args, resourcef);
    const int length = std::vsnprintf(resource, sizeof resource, resourcef, args);
    va_end(args);
    // vsnprintf returns the length the whole text needs, without its terminator: 1023 characters
    // fit, 1024 do not. A cut resource would name a different object on the server, so it is
    // refused; a negative length is a formatting error. On this path uri is not written.
    if (length < 0 || length >= int(sizeof resource)) return HTTP_URI_STATUS_OVERFLOW;
    // The plain function is called, not the formatted one, so a percent sign in the finished
    // resource is not read as a format again.
    auto real = CUPS_REAL(httpAssembleURI);
    return real ? real(encoding, uri, urilen, scheme, username, host, port, resource) : HTTP_URI_STATUS_BAD_ARGUMENTS;
}

// The fallback writes none of the buffers nor the port, so they may be read only after the status
// has been checked.
http_uri_status_t httpSeparateURI(http_uri_coding_t decoding, const char* uri, char* scheme, int schemelen,
                                  char* username, int usernamelen, char* host, int hostlen, int* port, char* resource,
                                  int resourcelen)
{
    auto real = CUPS_REAL(httpSeparateURI);
    return real ? real(decoding, uri, scheme, schemelen, username, usernamelen, host, hostlen, port, resource,
                       resourcelen)
                : HTTP_URI_STATUS_BAD_ARGUMENTS;
}

int httpEncryption(http_t* http, http_encryption_t e)
{
    auto real = CUPS_REAL(httpEncryption);
    return real ? real(http, e) : -1;
}

// A null request passes harmlessly through this file's fallbacks: the ippAdd functions return null
// and cupsDoRequest gives no response, so a caller needs no separate test for the library.
ipp_t* ippNewRequest(ipp_op_t op)
{
    auto real = CUPS_REAL(ippNewRequest);
    return real ? real(op) : nullptr;
}

// For messages the caller still owns, such as responses. A request handed to cupsDoRequest is
// already gone.
void ippDelete(ipp_t* ipp)
{
    if (auto real = CUPS_REAL(ippDelete)) real(ipp);
}

ipp_attribute_t* ippAddString(ipp_t* ipp, ipp_tag_t group, ipp_tag_t value_tag, const char* name,
                              const char* language, const char* value)
{
    auto real = CUPS_REAL(ippAddString);
    return real ? real(ipp, group, value_tag, name, language, value) : nullptr;
}

ipp_attribute_t* ippAddStrings(ipp_t* ipp, ipp_tag_t group, ipp_tag_t value_tag, const char* name, int num_values,
                               const char* language, const char* const* values)
{
    auto real = CUPS_REAL(ippAddStrings);
    return real ? real(ipp, group, value_tag, name, num_values, language, values) : nullptr;
}

// Null also means that the message has no such attribute. A find sets the position from which
// ippFindNextAttribute goes on.
ipp_attribute_t* ippFindAttribute(ipp_t* ipp, const char* name, ipp_tag_t value_tag)
{
    auto real = CUPS_REAL(ippFindAttribute);
    return real ? real(ipp, name, value_tag) : nullptr;
}

int ippGetBoolean(ipp_attribute_t* attr, int element)
{
    auto real = CUPS_REAL(ippGetBoolean);
    return real ? real(attr, element) : 0;
}

// The collection stays part of its attribute and must not be deleted on its own.
ipp_t* ippGetCollection(ipp_attribute_t* attr, int element)
{
    auto real = CUPS_REAL(ippGetCollection);
    return real ? real(attr, element) : nullptr;
}

// 0 can also be a real value, so whether the attribute exists has to be known from
// ippFindAttribute.
int ippGetInteger(ipp_attribute_t* attr, int element)
{
    auto real = CUPS_REAL(ippGetInteger);
    return real ? real(attr, element) : 0;
}

// -1 is no descriptor. A real one still belongs to the connection and is closed by httpClose.
int httpGetFd(http_t* http)
{
    auto real = CUPS_REAL(httpGetFd);
    return real ? real(http) : -1;
}

const char* cupsUser()
{
    auto real = CUPS_REAL(cupsUser);
    return real ? real() : "";
}

// libcups adds just the options that belong to group_tag, so a request with several groups takes
// one call for each.
void cupsEncodeOptions2(ipp_t* ipp, int num_options, cups_option_t* options, ipp_tag_t group_tag)
{
    if (auto real = CUPS_REAL(cupsEncodeOptions2)) real(ipp, num_options, options, group_tag);
}

ipp_attribute_t* ippAddInteger(ipp_t* ipp, ipp_tag_t group, ipp_tag_t value_tag, const char* name, int value)
{
    auto real = CUPS_REAL(ippAddInteger);
    return real ? real(ipp, group, value_tag, name, value) : nullptr;
}

// A document that may be sent gives HTTP_STATUS_CONTINUE. The fallback differs from it, so a
// caller testing for that value does not go on to cupsWriteRequestData.
http_status_t cupsStartDocument(http_t* http, const char* name, int job_id, const char* docname, const char* format,
                                int last_document)
{
    auto real = CUPS_REAL(cupsStartDocument);
    return real ? real(http, name, job_id, docname, format, last_document) : HTTP_STATUS_ERROR;
}

http_status_t cupsWriteRequestData(http_t* http, const char* buffer, size_t length)
{
    auto real = CUPS_REAL(cupsWriteRequestData);
    return real ? real(http, buffer, length) : HTTP_STATUS_ERROR;
}

ipp_t* cupsGetResponse(http_t* http, const char* resource)
{
    auto real = CUPS_REAL(cupsGetResponse);
    return real ? real(http, resource) : nullptr;
}

ipp_tag_t ippGetValueTag(ipp_attribute_t* attr)
{
    auto real = CUPS_REAL(ippGetValueTag);
    return real ? real(attr) : IPP_TAG_ZERO;
}

// A range has two results, the lower bound returned and the upper one written through the pointer.
// The fallback sets both, so the caller does not read an uninitialised number.
int ippGetRange(ipp_attribute_t* attr, int element, int* upper)
{
    auto real = CUPS_REAL(ippGetRange);
    if (real) return real(attr, element, upper);
    // The caller may pass null when it wants the lower bound alone.
    if (upper) *upper = 0;
    return 0;
}

// The fallback sets the array to null along with the count of 0, so loops over it do not run and
// cupsFreeDests can follow as usual. dests itself must not be null.
int cupsGetDests2(http_t* http, cups_dest_t** dests)
{
    auto real = CUPS_REAL(cupsGetDests2);
    if (real) return real(http, dests);
    *dests = nullptr;
    return 0;
}

// Searches an array already fetched with cupsGetDests2. The result points into that array, so it
// ends with it and is not freed separately.
cups_dest_t* cupsGetDest(const char* name, const char* instance, int num_dests, cups_dest_t* dests)
{
    auto real = CUPS_REAL(cupsGetDest);
    return real ? real(name, instance, num_dests, dests) : nullptr;
}

// Goes on from the last find in the same message, so another ippFindAttribute in between moves the
// place it starts from.
ipp_attribute_t* ippFindNextAttribute(ipp_t* ipp, const char* name, ipp_tag_t value_tag)
{
    auto real = CUPS_REAL(ippFindNextAttribute);
    return real ? real(ipp, name, value_tag) : nullptr;
}

int ippGetCount(ipp_attribute_t* attr)
{
    auto real = CUPS_REAL(ippGetCount);
    return real ? real(attr) : 0;
}

// The same status as the fallback of cupsLastError, so a caller sees one failure whichever of the
// two it asks.
ipp_status_t ippGetStatusCode(ipp_t* ipp)
{
    auto real = CUPS_REAL(ippGetStatusCode);
    return real ? real(ipp) : IPP_STATUS_ERROR_SERVICE_UNAVAILABLE;
}

const char* ippGetString(ipp_attribute_t* attr, int element, const char** language)
{
    auto real = CUPS_REAL(ippGetString);
    return real ? real(attr, element, language) : nullptr;
}

pwg_media_t* pwgMediaForPWG(const char* pwg)
{
    auto real = CUPS_REAL(pwgMediaForPWG);
    return real ? real(pwg) : nullptr;
}

// An empty message, also used for collections; ippNewRequest starts one with an operation,
// character set and language.
ipp_t* ippNew(void)
{
    auto real = CUPS_REAL(ippNew);
    return real ? real() : nullptr;
}

ipp_state_t ippReadFile(int fd, ipp_t* ipp)
{
    auto real = CUPS_REAL(ippReadFile);
    return real ? real(fd, ipp) : IPP_STATE_ERROR;
}

ipp_state_t ippWriteFile(int fd, ipp_t* ipp)
{
    auto real = CUPS_REAL(ippWriteFile);
    return real ? real(fd, ipp) : IPP_STATE_ERROR;
}

// The state records how far reading or writing has got, so a message handled once has to be set
// back before it is written again.
int ippSetState(ipp_t* ipp, ipp_state_t state)
{
    auto real = CUPS_REAL(ippSetState);
    return real ? real(ipp, state) : 0;
}

void httpClearFields(http_t* http)
{
    if (auto real = CUPS_REAL(httpClearFields)) real(http);
}

// Returns 0 for success. The status then comes from httpUpdate and the body from httpRead2;
// httpFlush drops what is left, so the connection can take another request.
int httpGet(http_t* http, const char* uri)
{
    auto real = CUPS_REAL(httpGet);
    return real ? real(http, uri) : -1;
}

http_status_t httpUpdate(http_t* http)
{
    auto real = CUPS_REAL(httpUpdate);
    return real ? real(http) : HTTP_STATUS_ERROR;
}

// 0 is the end of the body, so the fallback must be -1 or a failure would pass for an empty
// document.
ssize_t httpRead2(http_t* http, char* buffer, size_t length)
{
    auto real = CUPS_REAL(httpRead2);
    return real ? real(http, buffer, length) : -1;
}

void httpFlush(http_t* http)
{
    if (auto real = CUPS_REAL(httpFlush)) real(http);
}

ipp_attribute_t* ippAddCollection(ipp_t* ipp, ipp_tag_t group, const char* name, ipp_t* value)
{
    auto real = CUPS_REAL(ippAddCollection);
    return real ? real(ipp, group, name, value) : nullptr;
}

// The attribute is passed by address because libcups may move it when a value is added; use the
// pointer as it stands after the call.
int ippSetCollection(ipp_t* ipp, ipp_attribute_t** attr, int element, ipp_t* colvalue)
{
    auto real = CUPS_REAL(ippSetCollection);
    return real ? real(ipp, attr, element, colvalue) : 0;
}

ipp_attribute_t* ippAddRange(ipp_t* ipp, ipp_tag_t group, const char* name, int lower, int upper)
{
    auto real = CUPS_REAL(ippAddRange);
    return real ? real(ipp, group, name, lower, upper) : nullptr;
}

int ippSetInteger(ipp_t* ipp, ipp_attribute_t** attr, int element, int intvalue)
{
    auto real = CUPS_REAL(ippSetInteger);
    return real ? real(ipp, attr, element, intvalue) : 0;
}

ipp_attribute_t* ippAddBoolean(ipp_t* ipp, ipp_tag_t group, const char* name, char value)
{
    auto real = CUPS_REAL(ippAddBoolean);
    return real ? real(ipp, group, name, value) : nullptr;
}
