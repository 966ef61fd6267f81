#include "http.hpp"

#include "next_hop.hpp"
#include "parked.hpp"

#include <curl/curl.h>

#include <asio/post.hpp>

#include <atomic>
#include <cstdlib>
#include <deque>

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

// Larger pieces than libcurl's 16 KiB default: fewer calls and progress events per payload.
constexpr long RECEIVE_BUFFER = 256 * 1024;

// What a transfer keeps for its task before it holds back: enough that a task which is busy for
// a moment does not stall the connection, little enough that a task which stops reading costs
// almost nothing. What arrives while the task is busy is handed over in pieces of up to
// RECEIVE_BUFFER bytes, each made of whole deliveries of libcurl's.
constexpr std::size_t LOOKAHEAD = 4 * RECEIVE_BUFFER;

// What the task learns while it waits for the head: how its hop ended, for `next_hop` to judge.
HopEnd ended_by(HopEnd::Transport transport, std::string cause = {}) {
    HopEnd end;
    end.transport = transport;
    end.cause = std::move(cause);
    return end;
}

HopEnd whole_head(long status, std::optional<std::string> location) {
    HopEnd end;
    end.head_whole = true;
    end.status = status;
    end.location = std::move(location);
    return end;
}

// What the task learns while it waits for the body.
struct ChunkEvent {
    enum class What { Chunk, End, Failed, Abandoned };
    explicit ChunkEvent(What what) : what(what) {}
    What what;
    std::vector<std::uint8_t> bytes;
    std::string cause;
};

} // namespace

// One request/response exchange: one easy handle in the multi handle, for one hop. Everything
// but `prepare` runs on the strand, where libcurl's callbacks run too.
class Exchange final : public Transfer, public std::enable_shared_from_this<Exchange> {
public:
    Exchange(Transfers& transfers, std::shared_ptr<const std::atomic<bool>> abandoned)
        : transfers_(transfers), strand_(transfers.strand()),
          client_abandoned_(std::move(abandoned)), curl_(curl_easy_init()) {}

    ~Exchange() override {
        if (curl_ != nullptr) {
            curl_easy_cleanup(curl_);
        }
        curl_slist_free_all(headers_);
    }

    // Its own, since a response may outlive the service when the runtime ends.
    const Transfers::Strand& strand() const { return strand_; }

    // Before the handle is handed to the service. The proxy is chosen for this hop's address.
    bool prepare(const Request& request, const std::string& ca_file) {
        CURL* curl = curl_;
        if (curl == nullptr) {
            return false;
        }
        std::string proxy = proxy_for("https", system_getenv);
        std::string no_proxy = no_proxy_list(system_getenv);
        bool set = curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
                   curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
                   curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
                   curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
                   curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
                   curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, RECEIVE_BUFFER) == CURLE_OK &&
                   curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf_) == CURLE_OK &&
                   curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str()) == CURLE_OK &&
                   curl_easy_setopt(curl, CURLOPT_NOPROXY, no_proxy.c_str()) == CURLE_OK &&
                   // A proxy's answer to CONNECT would otherwise reach on_header and pass for
                   // the server's head, with no status of its own.
                   curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
                   // The multi handle would otherwise keep connections and names for the next
                   // transfer; every request has its own.
                   curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L) == CURLE_OK &&
                   curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L) == CURLE_OK &&
                   curl_easy_setopt(curl, CURLOPT_DNS_CACHE_TIMEOUT, 0L) == CURLE_OK &&
                   // A name lookup still under way when the transfer is taken out ends on its
                   // own thread; libcurl would otherwise wait for it on the strand, and hold
                   // every other transfer meanwhile.
                   curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L) == CURLE_OK &&
                   curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
                   curl_easy_setopt(curl, CURLOPT_HEADERDATA, this) == CURLE_OK &&
                   curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
                   curl_easy_setopt(curl, CURLOPT_WRITEDATA, this) == CURLE_OK;
        if (set && !ca_file.empty()) {
            set = curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str()) == CURLE_OK &&
                  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr) == CURLE_OK;
        }
        if (set && request.method == "POST") {
            post_body_ = request.body;
            if (!request.content_type.empty()) {
                headers_ =
                    curl_slist_append(headers_, ("Content-Type: " + request.content_type).c_str());
            }
            set = curl_easy_setopt(curl, CURLOPT_POST, 1L) == CURLE_OK &&
                  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                                   static_cast<curl_off_t>(post_body_.size())) == CURLE_OK &&
                  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post_body_.data()) == CURLE_OK &&
                  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers_) == CURLE_OK;
        }
        return set;
    }

    // Starts the transfer and waits for its final head, or its end.
    asio::awaitable<HopEnd> start(std::shared_ptr<std::weak_ptr<Exchange>> current) {
        return on_strand<HopEnd>(
            strand(), [self = shared_from_this(), current](Parked<HopEnd> done) mutable {
                if (*self->client_abandoned_) {
                    done(ended_by(HopEnd::Transport::Abandoned));
                    return;
                }
                *current = self;
                if (!self->transfers_.add(self->curl_, self)) {
                    self->ended_ = true;
                    done(ended_by(HopEnd::Transport::Failed, "the transfer could not be started"));
                    return;
                }
                self->added_ = true;
                self->head_waiter_ = std::move(done);
            });
    }

    // The next chunk; `spent` is the buffer of the one before, kept for reuse.
    asio::awaitable<ChunkEvent> next(std::vector<std::uint8_t> spent) {
        return on_strand<ChunkEvent>(
            strand(),
            [self = shared_from_this(), spent = std::move(spent)](Parked<ChunkEvent> done) mutable {
                spent.clear();
                self->spare_ = std::move(spent);
                self->chunk_waiter_ = std::move(done);
                self->deliver();
            });
    }

    // Ends the transfer where it stands, if it still runs.
    void close() {
        if (added_ && !ended_) {
            transfers_.remove(curl_);
            result_ = CURLE_ABORTED_BY_CALLBACK; // what is left is no whole body
        }
        ended_ = true;
    }

    // Ends the transfer and tells a waiting task so.
    void abandon() {
        abandoned_ = true;
        close();
        if (head_waiter_) {
            head_waiter_(ended_by(HopEnd::Transport::Abandoned));
        }
        deliver();
    }

    void finished(CURLcode result) override {
        ended_ = true;
        result_ = result;
        if (head_waiter_) {
            using Transport = HopEnd::Transport;
            HopEnd end = whole_head(status_, location_);
            end.head_whole = head_done_ || redirect_;
            // A redirect's head ends the transfer on purpose; that end is no failure.
            if (result != CURLE_OK && !redirect_) {
                end.transport =
                    result == CURLE_URL_MALFORMAT || result == CURLE_UNSUPPORTED_PROTOCOL
                        ? Transport::Refused
                        : Transport::Failed;
                end.cause = cause();
            }
            head_waiter_(std::move(end));
        }
        deliver();
    }

    void dropped() override {
        ended_ = true;
        // Destroyed, not told: no thread would run them. Their tasks go with them.
        auto self = shared_from_this();
        auto head = std::move(head_waiter_);
        auto chunk = std::move(chunk_waiter_);
    }

private:
    std::string cause() const {
        return errbuf_[0] != '\0' ? std::string(errbuf_) : curl_easy_strerror(result_);
    }

    // Tells a waiting task what there is: a piece of the body, else how the body ended.
    void deliver() {
        if (!chunk_waiter_) {
            return;
        }
        if (abandoned_) {
            chunk_waiter_(ChunkEvent{ChunkEvent::What::Abandoned});
        } else if (!pending_.empty()) {
            ChunkEvent event{ChunkEvent::What::Chunk};
            event.bytes = std::move(pending_.front());
            pending_.pop_front();
            pending_bytes_ -= event.bytes.size();
            chunk_waiter_(std::move(event));
            if (paused_ && !ended_) {
                paused_ = false;
                transfers_.resume(curl_); // may deliver into pending_ at once
            }
        } else if (ended_) {
            chunk_waiter_(end_event());
        }
    }

    ChunkEvent end_event() const {
        if (result_ == CURLE_OK) {
            return ChunkEvent{ChunkEvent::What::End};
        }
        ChunkEvent event{ChunkEvent::What::Failed};
        event.cause = cause();
        return event;
    }

    void head_arrived() {
        head_done_ = true;
        if (head_waiter_) {
            head_waiter_(whole_head(status_, location_));
        }
    }

    static size_t on_header(char* data, size_t size, size_t count, void* user) {
        auto* ex = static_cast<Exchange*>(user);
        std::string_view line(data, size * count);
        if (ex->head_done_) {
            return line.size(); // trailers
        }
        if (line.starts_with("HTTP/")) {
            ex->location_.reset();
            return line.size();
        }
        if (header_is(line, "location")) {
            ex->location_ = std::string(trim_ows(line.substr(9)));
            return line.size();
        }
        if (line != "\r\n" && line != "\n") {
            return line.size();
        }
        long status = 0;
        curl_easy_getinfo(ex->curl_, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 100 && status < 200) {
            return line.size(); // an interim head; the real one follows
        }
        ex->status_ = status;
        if (redirects(status, ex->location_)) {
            ex->redirect_ = true;
            return 0; // the redirect's own body is of no interest
        }
        ex->head_arrived();
        return line.size();
    }

    static size_t on_body(char* data, size_t size, size_t count, void* user) {
        auto* ex = static_cast<Exchange*>(user);
        size_t n = size * count;
        if (!ex->head_done_) {
            // No head line seen (a bare answer): the status is whatever libcurl read.
            curl_easy_getinfo(ex->curl_, CURLINFO_RESPONSE_CODE, &ex->status_);
            ex->head_arrived();
        }
        if (n == 0) {
            return 0;
        }
        if (ex->pending_bytes_ > 0 && ex->pending_bytes_ + n > LOOKAHEAD) {
            ex->paused_ = true; // libcurl keeps this piece and offers it again on resume
            return CURL_WRITEFUNC_PAUSE;
        }
        if (ex->pending_.empty() || ex->pending_.back().size() + n > RECEIVE_BUFFER) {
            ex->pending_.push_back(std::exchange(ex->spare_, {}));
        }
        ex->pending_.back().insert(ex->pending_.back().end(), data, data + n);
        ex->pending_bytes_ += n;
        // Told after libcurl's round, so that what it reads in one goes over as one piece.
        if (ex->chunk_waiter_ && !ex->wake_posted_) {
            ex->wake_posted_ = true;
            asio::post(ex->strand(), [self = ex->shared_from_this()] {
                self->wake_posted_ = false;
                self->deliver();
            });
        }
        return n;
    }

    Transfers& transfers_; // not after `dropped`
    Transfers::Strand strand_;
    std::shared_ptr<const std::atomic<bool>> client_abandoned_;
    CURL* curl_ = nullptr;
    curl_slist* headers_ = nullptr;
    std::string post_body_;
    char errbuf_[CURL_ERROR_SIZE] = {};

    // On the strand:
    bool added_ = false;
    bool ended_ = false; // finished by itself, removed, or never started
    bool abandoned_ = false;
    CURLcode result_ = CURLE_OK;
    long status_ = 0;
    bool head_done_ = false;
    bool redirect_ = false; // the head asked to go elsewhere, and its transfer was stopped
    std::optional<std::string> location_;
    std::deque<std::vector<std::uint8_t>> pending_; // received, not yet taken by the task
    std::size_t pending_bytes_ = 0;
    std::vector<std::uint8_t> spare_; // the task's last piece, for reuse
    bool wake_posted_ = false;
    bool paused_ = false;
    Parked<HopEnd> head_waiter_;
    Parked<ChunkEvent> chunk_waiter_;
};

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

Response::Response(std::uint16_t status, std::string url, std::shared_ptr<Exchange> exchange)
    : status(status), url(std::move(url)), exchange_(std::move(exchange)) {}

Response::~Response() {
    if (exchange_) {
        const auto& strand = exchange_->strand();
        asio::post(strand, [exchange = std::move(exchange_)] { exchange->close(); });
    }
}

Response::Response(Response&& other) noexcept
    : status(other.status), url(std::move(other.url)), exchange_(std::move(other.exchange_)),
      chunk_(std::move(other.chunk_)) {}

Response& Response::operator=(Response&& other) noexcept {
    if (this != &other) {
        Response gone(std::move(*this));
        status = other.status;
        url = std::move(other.url);
        exchange_ = std::move(other.exchange_);
        chunk_ = std::move(other.chunk_);
    }
    return *this;
}

asio::awaitable<Expected<std::span<const std::uint8_t>, HttpError>> Response::next_chunk() {
    ChunkEvent event = co_await exchange_->next(std::move(chunk_));
    chunk_.clear();
    switch (event.what) {
    case ChunkEvent::What::Chunk:
        chunk_ = std::move(event.bytes);
        co_return std::span<const std::uint8_t>(chunk_);
    case ChunkEvent::What::End:
        co_return std::span<const std::uint8_t>();
    case ChunkEvent::What::Failed:
        co_return unexpected(HttpError{HttpError::Kind::Body, url, std::move(event.cause)});
    case ChunkEvent::What::Abandoned:
        break;
    }
    co_return unexpected(HttpError{HttpError::Kind::Request, url, "the transfer was abandoned"});
}

// What the client shares with its exchanges and with `abandon`, which may come from anywhere.
struct HttpClient::Shared {
    std::shared_ptr<std::atomic<bool>> abandoned = std::make_shared<std::atomic<bool>>(false);
    // On the strand: the exchange under way.
    std::shared_ptr<std::weak_ptr<Exchange>> current = std::make_shared<std::weak_ptr<Exchange>>();
};

HttpClient::HttpClient(Transfers& transfers, std::string ca_file)
    : transfers_(transfers), ca_file_(std::move(ca_file)), shared_(std::make_shared<Shared>()) {}

HttpClient::~HttpClient() = default;

void HttpClient::abandon() {
    *shared_->abandoned = true;
    asio::post(transfers_.strand(), [current = shared_->current] {
        if (auto exchange = current->lock()) {
            exchange->abandon();
        }
    });
}

bool HttpClient::abandoned() const {
    return *shared_->abandoned;
}

asio::awaitable<Expected<Response, HttpError>> HttpClient::send(Request request) {
    using Kind = HttpError::Kind;
    if (!https_target(request.url, nullptr)) {
        co_return unexpected(
            HttpError{Kind::Builder, request.url, "not an absolute https address"});
    }
    for (int followed = 0;; ++followed) {
        auto exchange = std::make_shared<Exchange>(transfers_, shared_->abandoned);
        if (!exchange->prepare(request, ca_file_)) {
            co_return unexpected(
                HttpError{Kind::Builder, request.url, "the transfer could not be set up"});
        }
        HopEnd end = co_await exchange->start(shared_->current);
        HopDecision decision = next_hop(request, followed, end);
        if (auto* fail = std::get_if<Fail>(&decision)) {
            co_return unexpected(std::move(fail->error));
        }
        if (auto* follow = std::get_if<Follow>(&decision)) {
            request = std::move(follow->next);
            continue;
        }
        co_return Response(static_cast<std::uint16_t>(std::get<Deliver>(decision).status),
                           request.url, std::move(exchange));
    }
}

asio::awaitable<Expected<HttpClient::Whole, HttpError>>
HttpClient::fetch(Request request, std::uint16_t read_body_on, std::size_t limit) {
    auto response = co_await send(std::move(request));
    if (!response) {
        co_return unexpected(std::move(response).error());
    }
    Whole whole{response->status, response->url, {}};
    if (response->status != read_body_on) {
        co_return whole;
    }
    for (;;) {
        auto chunk = co_await response->next_chunk();
        if (!chunk) {
            co_return unexpected(std::move(chunk).error());
        }
        if (chunk->empty()) {
            co_return whole;
        }
        if (chunk->size() > limit - whole.body.size()) {
            co_return unexpected(
                HttpError{HttpError::Kind::Body, whole.url, "the answer is longer than it may be"});
        }
        whole.body.append(reinterpret_cast<const char*>(chunk->data()), chunk->size());
    }
}

} // namespace kestrix::net
