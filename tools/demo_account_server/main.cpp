// A small account server that speaks the client's account API: POST /api/v1/user-info-v2/
// with the enciphered envelope in both directions. It serves one profile (a JSON file) to one
// user name and password, over HTTP or HTTPS. Used by the tests and by the demo mode.
#include <QString>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <httplib.h>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>

#include "app/account_api/aes_helper.h"
#include "app/account_api/aes_key.h"
#include "app/utils/errors.h"

namespace {

using Json = nlohmann::ordered_json;

// Compared with the path inside handle(), after the test modes, because the server routes a POST
// to any path there.
constexpr const char* kEndpoint = "/api/v1/user-info-v2/";

const char* const kUsage =
    R"(Usage: demo_account_server --profile FILE --username NAME --password TEXT [options]

Serves FILE (a JSON object: the profile) to NAME/TEXT at POST /api/v1/user-info-v2/.
Other credentials get {"success":false,"message":"用户名或密码错误"}.

Options:
  --host ADDR          address to listen on (default 127.0.0.1)
  --port N             port (default 0: pick a free one)
  --cert FILE          PEM certificate chain: serve HTTPS (needs --key)
  --key FILE           PEM private key of --cert
  --password-file FILE read the password from FILE (first line) instead of --password
  --record FILE        append one JSON line per request: path, headers, outer body and the
                       deciphered payload (the password replaced by its length)
Test modes:
  --status CODE        answer every request with HTTP status CODE
  --undecipherable     encipher the answer with a key the client does not have
  --answer-text TEXT   encipher TEXT as the answer instead of the profile
  --no-answer          accept requests and never answer them
  --redirect           answer a first request with 307 to the same path plus "?redirected=1"
  --redirect-to URL    answer every request with 307 to URL
  --body-file FILE     answer with FILE's content as the whole JSON body, unchecked
  --oversized-body N   answer with a JSON body of N bytes, sent in chunks without a length

The first line on standard output is "PORT=<n>", the port actually listened on.
)";

// Filled once by parseOptions(). The optional fields tell "not given" from "given but empty": an
// empty --password is accepted, while a missing one ends the program.
struct Options {
    std::string host = "127.0.0.1";
    int port = 0;
    std::string profilePath;
    std::string username;
    std::optional<std::string> password;
    std::string certPath;
    std::string keyPath;
    std::string recordPath;
    // 0 means no forced status; the parser takes only 100 to 599, so it cannot clash with a real
    // choice.
    int forcedStatus = 0;
    bool undecipherable = false;
    bool noAnswer = false;
    bool redirect = false;
    std::string redirectTo;
    std::optional<std::string> answerText;
    std::optional<std::string> bodyText;
    long long oversizedBody = 0;
};

// Ends the process with code 2, which keeps bad arguments apart from the 1 that main returns when
// the server cannot load its certificate or listen.
[[noreturn]] void usageError(const std::string& message) {
    std::cerr << "demo_account_server: " << message << "\n\n" << kUsage;
    std::exit(2);
}

// Reads the bytes unchanged. A file that cannot be opened ends the process, so this is for
// start-up only, not for use while requests are served.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        usageError("cannot read " + path);
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument and moves i past it, so the loop does not read it as an option.
        // It is taken as it stands, even with leading dashes: "--port --host" fails because
        // "--host" is not a number.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                usageError(arg + " needs a value");
            }
            return argv[++i];
        };
        auto number = [&](const std::string& text) {
            try {
                std::size_t used = 0;
                const int n = std::stoi(text, &used);
                // stoi stops at the first character that is no digit: "80x" gives 80 with used = 2
                // against a size of 3, and is refused. Empty and overflowing text throw from stoi
                // itself and end in the same message.
                if (used != text.size()) throw std::invalid_argument(text);
                return n;
            } catch (const std::exception&) {
                usageError(arg + " needs a number, got \"" + text + "\"");
            }
        };
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            std::exit(0);
        } else if (arg == "--host") {
            options.host = value();
        } else if (arg == "--port") {
            options.port = number(value());
        } else if (arg == "--profile") {
            options.profilePath = value();
        } else if (arg == "--username") {
            options.username = value();
        } else if (arg == "--password") {
            options.password = value();
        } else if (arg == "--password-file") {
            std::string text = readFile(value());
            // Cuts at the first line break of either kind, so "abc\r\n" gives "abc". Without one,
            // find_first_of returns npos and substr keeps the whole text.
            options.password = text.substr(0, text.find_first_of("\r\n"));
        } else if (arg == "--cert") {
            options.certPath = value();
        } else if (arg == "--key") {
            options.keyPath = value();
        } else if (arg == "--record") {
            options.recordPath = value();
        } else if (arg == "--status") {
            options.forcedStatus = number(value());
            if (options.forcedStatus < 100 || options.forcedStatus > 599)
                usageError("--status must be 100-599");
        } else if (arg == "--undecipherable") {
            options.undecipherable = true;
        } else if (arg == "--no-answer") {
            options.noAnswer = true;
        } else if (arg == "--answer-text") {
            options.answerText = value();
        } else if (arg == "--redirect-to") {
            options.redirectTo = value();
        } else if (arg == "--body-file") {
            options.bodyText = readFile(value());
        } else if (arg == "--oversized-body") {
            const std::string text = value();
            try {
                std::size_t used = 0;
                options.oversizedBody = std::stoll(text, &used);
                // The smallest size has to hold the JSON around the filler: 9 bytes before it and
                // 2 after it, which leaves 5 of the 16 for filler.
                if (used != text.size() || options.oversizedBody < 16) throw std::invalid_argument(text);
            } catch (const std::exception&) {
                usageError("--oversized-body needs a number of bytes (16 or more), got \"" + text + "\"");
            }
        } else if (arg == "--redirect") {
            options.redirect = true;
        } else {
            usageError("unknown option " + arg);
        }
    }
    // Checked after the loop, so the options may come in any order.
    if (options.profilePath.empty()) usageError("--profile is required");
    if (options.username.empty()) usageError("--username is required");
    if (!options.password) usageError("--password or --password-file is required");
    if (options.certPath.empty() != options.keyPath.empty()) usageError("--cert and --key go together");
    if (options.port < 0 || options.port > 65535) usageError("--port must be 0-65535");
    return options;
}

// One object answers all requests, and httplib calls handle() from several worker threads. The
// options and the profile are only read after construction; what changes is guarded by mutex_.
class DemoServer {
public:
    DemoServer(Options options, Json profile) : options_(std::move(options)), profile_(std::move(profile)) {}

    // Deciphers and records the request before looking at any test mode, so --record also gets a
    // line for requests that are refused, redirected or left unanswered. The modes are then tried
    // in a fixed order and the first one set wins: with --status and --body-file together, the
    // status is sent.
    void handle(const httplib::Request& request, httplib::Response& response) {
        // With exceptions turned off, bad JSON gives a discarded value. It is not an object, so
        // deciphering is skipped and the payload stays empty.
        const Json body = Json::parse(request.body, nullptr, false);
        std::optional<Json> payload;
        // contains() has to come before the lookup: operator[] on a const object requires the key
        // to exist.
        if (body.is_object() && body.contains("data") && body["data"].is_string()) {
            try {
                const QString plain =
                    AesHelper().decryptString(QString::fromStdString(body["data"].get<std::string>()),
                                              AesKey::keyText(), AesKey::ivText());
                Json parsed = Json::parse(plain.toStdString(), nullptr, false);
                if (!parsed.is_discarded()) payload = std::move(parsed);
            } catch (const AppException& error) {
                std::cerr << "demo_account_server: " << error.message().toStdString() << '\n';
            }
        }
        record(request, body, payload);

        if (options_.noAnswer) {
            // Holds this worker until stop(). The wait releases the mutex, so other requests can
            // still be recorded, and the predicate covers a stop that came before the wait began.
            std::unique_lock lock(mutex_);
            stopped_.wait(lock, [this] { return stopping_; });
            return;
        }
        if (options_.forcedStatus != 0) {
            reply(response, options_.forcedStatus, false, "测试状态码", Json());
            return;
        }
        if (options_.bodyText) {
            response.status = 200;
            response.set_content(*options_.bodyText, "application/json; charset=utf-8");
            return;
        }
        if (options_.oversizedBody > 0) {
            sendOversizedBody(response, options_.oversizedBody);
            return;
        }
        if (!options_.redirectTo.empty()) {
            response.status = 307;
            response.set_header("Location", options_.redirectTo);
            return;
        }
        // The second request carries the parameter and falls through to the normal answer. 307
        // makes the client repeat the POST with its body, and request.path holds no query, so the
        // endpoint check below still matches.
        if (options_.redirect && !request.has_param("redirected")) {
            response.status = 307;
            response.set_header("Location", request.path + "?redirected=1");
            return;
        }
        if (request.path != kEndpoint) {
            reply(response, 404, false, "Not Found", Json());
            return;
        }
        // The order matters: operator[] with a text key throws on an array or a number. On an
        // object without userConfig it inserts null, which is no object and so also ends in the
        // 400.
        if (!payload || !payload->is_object() || !(*payload)["userConfig"].is_object()) {
            reply(response, 400, false, "请求数据无法解密或格式错误", Json());
            return;
        }
        const Json& user = (*payload)["userConfig"];
        // A missing name or password reads as an empty string and is then compared like any other.
        const std::string username = user.value("usernameKey", "");
        const std::string password = user.value("passwordKey", "");
        if (username != options_.username || !sameSecret(password, *options_.password)) {
            std::cerr << "demo_account_server: refused user \"" << username << "\"\n";
            // Refused credentials still travel as HTTP 200; the client learns of the refusal from
            // success being false.
            reply(response, 200, false, "用户名或密码错误", Json());
            return;
        }
        const QString key = options_.undecipherable ? QStringLiteral("0000000000000000") : AesKey::keyText();
        // Tests whether a text was given, not whether it has content, so an empty --answer-text
        // still replaces the profile.
        const std::string answer = options_.answerText ? *options_.answerText : profile_.dump();
        const QString data = AesHelper().encryptString(QString::fromStdString(answer), key, AesKey::ivText());
        std::cerr << "demo_account_server: served the profile to \"" << username << "\"\n";
        // Only the data field is enciphered; success and message stay readable.
        reply(response, 200, true, "获取成功", Json(data.toStdString()));
    }

    // Releases the requests held by --no-answer. The flag is set under the mutex, so a handler
    // about to wait cannot miss the notification. main calls this twice on a signal, and the
    // second call changes nothing.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        stopped_.notify_all();
    }

private:
    // The sizes are compared first because CRYPTO_memcmp reads a.size() bytes from both buffers.
    // Its running time does not depend on where the contents differ.
    static bool sameSecret(const std::string& a, const std::string& b) {
        return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
    }

    // {"data":"AAAA…"} of `size` bytes; the sender stops when the client goes away.
    static void sendOversizedBody(httplib::Response& response, long long size) {
        response.status = 200;
        // The provider runs repeatedly after this function has returned, so the count lives on the
        // heap and is shared with the lambda.
        auto sent = std::make_shared<long long>(0);
        response.set_chunked_content_provider(
            "application/json; charset=utf-8", [size, sent](std::size_t, httplib::DataSink& sink) {
                static const std::string filler(64 * 1024, 'A');
                const long long left = size - *sent;
                std::string chunk;
                if (*sent == 0) chunk = "{\"data\":\"";
                // Keeps two bytes back for the closing quote and brace. For size 16 the first call
                // has left = 16 and a 9-byte opening, so room is 5; the chunk grows to 14, the two
                // closing bytes make it 16, and the body is done.
                const long long room = std::min<long long>(left - 2 - static_cast<long long>(chunk.size()),
                                                           static_cast<long long>(filler.size()));
                if (room > 0) chunk.append(filler, 0, static_cast<std::size_t>(room));
                // Closes the JSON in the chunk that leaves exactly two bytes. A chunk sent without
                // the ending leaves at least 3, so the ending is not split between calls.
                if (left - static_cast<long long>(chunk.size()) <= 2) chunk += "\"}";
                if (!sink.write(chunk.data(), chunk.size())) return false;
                *sent += static_cast<long long>(chunk.size());
                if (*sent >= size) sink.done();
                return true;
            });
    }

    // Error replies pass an empty Json, so data is then present as null rather than left out.
    static void reply(httplib::Response& response, int status, bool success, const char* message,
                      const Json& data) {
        Json body = Json::object();
        body["success"] = success;
        body["message"] = message;
        body["data"] = data;
        response.status = status;
        response.set_content(body.dump(), "application/json; charset=utf-8");
    }

    // Takes the payload by value: masking the password below changes this copy only, and handle()
    // still compares the real one.
    void record(const httplib::Request& request, const Json& body, std::optional<Json> payload) {
        if (options_.recordPath.empty()) return;
        Json entry = Json::object();
        entry["method"] = request.method;
        entry["path"] = request.path;
        entry["redirected"] = request.has_param("redirected");
        entry["contentType"] = request.get_header_value("Content-Type");
        entry["accept"] = request.get_header_value("Accept");
        // A body that is not JSON is kept as a plain string, since a discarded value has no JSON
        // form.
        entry["body"] = body.is_discarded() ? Json(request.body) : body;
        if (payload && payload->is_object()) {
            Json& user = (*payload)["userConfig"];
            if (user.is_object() && user.contains("passwordKey") && user["passwordKey"].is_string()) {
                // The record shows that a password came, never the password.
                user["passwordKey"] =
                    "<" + std::to_string(user["passwordKey"].get<std::string>().size()) + " bytes>";
            }
        }
        // Null here means that the request held nothing that could be deciphered and parsed.
        entry["payload"] = payload ? *payload : Json();
        // Keeps lines from parallel requests whole. The lock and the file are both released on
        // return, so the line is written before the reply goes out, and handle() can lock the same
        // mutex for --no-answer.
        std::lock_guard lock(mutex_);
        std::ofstream out(options_.recordPath, std::ios::app | std::ios::binary);
        out << entry.dump() << '\n';
    }

    Options options_;
    Json profile_;
    // Guards stopping_ and the appending to the record file.
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);
    // Bad JSON gives a discarded value, so the object check below catches it together with arrays
    // and plain values.
    Json profile = Json::parse(readFile(options.profilePath), nullptr, false);
    if (!profile.is_object()) {
        usageError(options.profilePath + " does not hold a JSON object");
    }

    // Signals are taken by one thread with sigwait, so stopping never runs in a handler.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Must come before any thread starts, because threads inherit the mask. A thread without it
    // could receive the signal and the default action would end the process.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::unique_ptr<httplib::Server> server;
    if (!options.certPath.empty()) {
        server = std::make_unique<httplib::SSLServer>(options.certPath.c_str(), options.keyPath.c_str());
    } else {
        server = std::make_unique<httplib::Server>();
    }
    if (!server->is_valid()) {
        std::cerr << "demo_account_server: cannot load the certificate or key\n";
        return 1;
    }
    // The options are copied because main reads them again below; the profile is not needed here
    // any more and is moved.
    DemoServer demo(options, std::move(profile));
    // Short keep-alive, so a stop does not wait long for idle client connections.
    server->set_keep_alive_timeout(1);
    // Takes a POST to any path, so the test modes work everywhere and handle() itself answers 404
    // for the wrong one.
    server->Post(".*",
                 [&demo](const httplib::Request& req, httplib::Response& res) { demo.handle(req, res); });

    int port = options.port;
    if (port == 0) {
        port = server->bind_to_any_port(options.host);
    } else if (!server->bind_to_port(options.host, port)) {
        port = -1;
    }
    // Both ways of binding report failure here as a port that is not positive.
    if (port <= 0) {
        std::cerr << "demo_account_server: cannot listen on " << options.host << ":" << options.port << '\n';
        return 1;
    }
    // endl flushes, so a parent process reading through a pipe gets the port at once. Log lines go
    // to standard error and cannot come before it.
    std::cout << "PORT=" << port << std::endl;
    std::cerr << "demo_account_server: listening on " << (options.certPath.empty() ? "http" : "https")
              << "://" << options.host << ":" << port << kEndpoint << '\n';

    // Written by the waiter thread and read by the main thread.
    std::atomic<bool> signalled{false};
    std::thread signalWaiter([&] {
        int received = 0;
        sigwait(&stopSignals, &received);
        // Set before the server is stopped: listen_after_bind() returns on that stop, and main
        // then reads the flag to decide whether the waiter still needs waking. The held requests
        // are released first, since the server waits for its workers to finish.
        signalled = true;
        demo.stop();
        server->stop();
    });
    const bool ok = server->listen_after_bind();
    demo.stop();
    if (!signalled) {
        // listen ended on its own (an error): wake the waiter so it can end.
        kill(getpid(), SIGTERM);
    }
    // The thread uses locals of main by reference, and destroying a std::thread that was not
    // joined would terminate the process.
    signalWaiter.join();
    return ok || signalled ? 0 : 1;
}
