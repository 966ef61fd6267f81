#include "http.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>

namespace kestrix::net {

namespace {

std::string_view kind_text(HttpError::Kind kind) {
    switch (kind) {
    case HttpError::Kind::Builder:
        return "builder error";
    case HttpError::Kind::Request:
        return "error sending request";
    case HttpError::Kind::Body:
        return "request or response body error";
    case HttpError::Kind::Decode:
        return "error decoding response body";
    case HttpError::Kind::Redirect:
        return "error following redirect";
    }
    return "error";
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<std::string> system_getenv(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

std::optional<std::string> either_case(const Getenv& getenv, std::string lower) {
    std::string upper = lower;
    for (char& c : upper) {
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    for (const auto& name : {lower, upper}) {
        if (auto value = getenv(name.c_str()); value && !value->empty()) {
            return value;
        }
    }
    return std::nullopt;
}

// Scheme and host of an absolute address, or nothing when it is not one we may fetch.
struct Target {
    std::string scheme;
    std::string url;
};

std::optional<Target> parse_target(const std::string& url, const std::string* base) {
    CURLU* handle = curl_url();
    if (handle == nullptr) {
        return std::nullopt;
    }
    std::optional<Target> out;
    bool ok = true;
    if (base != nullptr) {
        ok = curl_url_set(handle, CURLUPART_URL, base->c_str(), 0) == CURLUE_OK;
    }
    ok = ok &&
         curl_url_set(handle, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
    char* scheme = nullptr;
    char* host = nullptr;
    char* full = nullptr;
    if (ok && curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK && host[0] != '\0' &&
        curl_url_get(handle, CURLUPART_URL, &full, 0) == CURLUE_OK) {
        std::string s = scheme;
        if (s == "https" || s == "http") {
            out = Target{s, base != nullptr ? std::string(full) : url};
        }
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(full);
    curl_url_cleanup(handle);
    return out;
}

// Over TLS a piece is one record (16 KiB) whatever the buffer: 256 KiB and 1 MiB measured
// neither faster nor fewer pieces, so libcurl's own size stays.
constexpr long RECEIVE_BUFFER = CURL_MAX_WRITE_SIZE;

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What one request/response exchange saw, filled in by libcurl's callbacks.
struct Exchange {
    const Sink* sink = nullptr;
    long status = 0;
    bool head_done = false;  // the final head arrived
    bool redirect = false;   // the head asks to go elsewhere
    bool we_stopped = false; // a callback ended the transfer on purpose
    bool abandoned = false;
    std::optional<std::string> location;
    CURL* curl = nullptr;
};

bool header_is(std::string_view line, std::string_view name) {
    if (line.size() <= name.size() || line[name.size()] != ':') {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = line[i];
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (c != name[i]) {
            return false;
        }
    }
    return true;
}

std::string_view trim_ows(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) {
        v.remove_prefix(1);
    }
    while (!v.empty() &&
           (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n')) {
        v.remove_suffix(1);
    }
    return v;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        ex->location.reset();
        return line.size();
    }
    if (header_is(line, "location")) {
        ex->location = std::string(trim_ows(line.substr(9)));
        return line.size();
    }
    if (line != "\r\n" && line != "\n") {
        return line.size();
    }
    long status = 0;
    curl_easy_getinfo(ex->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) {
        return line.size(); // an interim head; the real one follows
    }
    ex->status = status;
    if (is_redirect(status) && ex->location) {
        ex->redirect = true;
        ex->we_stopped = true;
        return 0; // the redirect's own body is of no interest
    }
    ex->head_done = true;
    if (ex->sink->on_head && !ex->sink->on_head(static_cast<std::uint16_t>(status))) {
        ex->we_stopped = true;
        return 0;
    }
    return line.size();
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    size_t n = size * count;
    if (!ex->head_done) {
        // No head line seen (a bare answer): the status is whatever libcurl read.
        long status = 0;
        curl_easy_getinfo(ex->curl, CURLINFO_RESPONSE_CODE, &status);
        ex->status = status;
        ex->head_done = true;
        if (ex->sink->on_head && !ex->sink->on_head(static_cast<std::uint16_t>(status))) {
            ex->we_stopped = true;
            return CURL_WRITEFUNC_ERROR;
        }
    }
    if (n == 0) {
        return 0;
    }
    if (ex->sink->on_chunk &&
        !ex->sink->on_chunk({reinterpret_cast<const std::uint8_t*>(data), n})) {
        ex->we_stopped = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* ex = static_cast<Exchange*>(user);
    if (ex->sink->abandoned && ex->sink->abandoned()) {
        ex->abandoned = true;
        return 1;
    }
    return 0;
}

} // namespace

std::string HttpError::message() const {
    std::string out(kind_text(kind));
    if (!url.empty()) {
        out += " for url (" + url + ")";
    }
    return out;
}

std::string proxy_for(std::string_view scheme, const Getenv& getenv) {
    if (auto own = either_case(getenv, std::string(scheme) + "_proxy")) {
        return *own;
    }
    if (auto all = either_case(getenv, "all_proxy")) {
        return *all;
    }
    return {};
}

std::string no_proxy_list(const Getenv& getenv) {
    return either_case(getenv, "no_proxy").value_or("");
}

struct HttpClient::Impl {
    std::string ca_file;
    CURL* curl = nullptr;
};

HttpClient::HttpClient(std::string ca_file) : impl_(std::make_unique<Impl>()) {
    global_init();
    impl_->ca_file = std::move(ca_file);
    impl_->curl = curl_easy_init();
}

HttpClient::~HttpClient() {
    if (impl_->curl != nullptr) {
        curl_easy_cleanup(impl_->curl);
    }
}

Expected<Response, HttpError> HttpClient::send(const Request& request, const Sink& sink) {
    using Kind = HttpError::Kind;
    CURL* curl = impl_->curl;
    auto fail = [](Kind kind, std::string url, std::string cause) {
        return unexpected(HttpError{kind, std::move(url), std::move(cause)});
    };
    if (curl == nullptr) {
        return fail(Kind::Builder, request.url, "the transfer handle could not be made");
    }
    auto first = parse_target(request.url, nullptr);
    if (!first) {
        return fail(Kind::Builder, request.url, "not an absolute http or https address");
    }
    Target target = *first;
    std::string method = request.method;
    bool with_body = method == "POST";

    for (int hop = 0;; ++hop) {
        curl_easy_reset(curl);
        Exchange ex;
        ex.sink = &sink;
        ex.curl = curl;
        char errbuf[CURL_ERROR_SIZE] = {};
        std::string proxy = proxy_for(target.scheme, system_getenv);
        std::string no_proxy = no_proxy_list(system_getenv);
        curl_slist* headers = nullptr;
        if (with_body && !request.content_type.empty()) {
            headers = curl_slist_append(headers, ("Content-Type: " + request.content_type).c_str());
        }
        bool set = curl_easy_setopt(curl, CURLOPT_URL, target.url.c_str()) == CURLE_OK &&
                   curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
                   curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
                   curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
                   curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
                   curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, RECEIVE_BUFFER) == CURLE_OK &&
                   curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf) == CURLE_OK &&
                   curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str()) == CURLE_OK &&
                   curl_easy_setopt(curl, CURLOPT_NOPROXY, no_proxy.c_str()) == CURLE_OK &&
                   // A proxy's answer to CONNECT would otherwise reach on_header and pass for
                   // the server's head, with no status of its own.
                   curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
                   curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
                   curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ex) == CURLE_OK &&
                   curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
                   curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ex) == CURLE_OK &&
                   curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress) == CURLE_OK &&
                   curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &ex) == CURLE_OK &&
                   curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
        if (set && !impl_->ca_file.empty()) {
            set = curl_easy_setopt(curl, CURLOPT_CAINFO, impl_->ca_file.c_str()) == CURLE_OK &&
                  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr) == CURLE_OK;
        }
        if (set && with_body) {
            set = curl_easy_setopt(curl, CURLOPT_POST, 1L) == CURLE_OK &&
                  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                                   static_cast<curl_off_t>(request.body.size())) == CURLE_OK &&
                  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data()) == CURLE_OK &&
                  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers) == CURLE_OK;
        }
        if (!set) {
            curl_slist_free_all(headers);
            return fail(Kind::Builder, target.url, "the transfer could not be set up");
        }
        CURLcode rc = curl_easy_perform(curl);
        curl_slist_free_all(headers);
        std::string cause = errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(rc);

        if (ex.abandoned) {
            return fail(Kind::Request, target.url, "the transfer was abandoned");
        }
        if (rc != CURLE_OK && !ex.we_stopped) {
            if (rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL) {
                return fail(hop == 0 ? Kind::Builder : Kind::Redirect, target.url, cause);
            }
            return fail(ex.head_done ? Kind::Body : Kind::Request, target.url, cause);
        }
        if (ex.redirect) {
            if (hop + 1 > MAX_REDIRECTS) {
                return fail(Kind::Redirect, target.url, "too many redirects");
            }
            auto next = parse_target(*ex.location, &target.url);
            if (!next) {
                return fail(Kind::Redirect, target.url, "the redirect leads to no http address");
            }
            target = *next;
            // As browsers do: 303 always, 301 and 302 for a POST, turn into a GET.
            if (ex.status == 303 || (with_body && (ex.status == 301 || ex.status == 302))) {
                method = "GET";
                with_body = false;
            }
            continue;
        }
        bool stopped = ex.we_stopped;
        return Response{static_cast<std::uint16_t>(ex.status), target.url, stopped};
    }
}

Expected<HttpClient::Whole, HttpError> HttpClient::fetch(const Request& request,
                                                         std::uint16_t read_body_on,
                                                         const std::function<bool()>& abandoned) {
    Whole whole;
    Sink sink;
    sink.on_head = [&](std::uint16_t status) { return status == read_body_on; };
    sink.on_chunk = [&](std::span<const std::uint8_t> chunk) {
        whole.body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        return true;
    };
    sink.abandoned = abandoned;
    auto response = send(request, sink);
    if (!response) {
        return unexpected(std::move(response).error());
    }
    whole.status = response->status;
    whole.url = std::move(response->url);
    return whole;
}

} // namespace kestrix::net
