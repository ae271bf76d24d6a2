// Console lines reach the program's output with their secrets masked: the engine writes a failed
// stream's whole address there, token included, and pages or libraries log requests, keys and forms.
#include "console_messages.h"

#include <gtest/gtest.h>

#include <QString>
#include <QUrl>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

const QString kJwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJhbm4iLCJleHAiOjE3MDB9.c2lnbmF0dXJlLWJ5dGVz";

QString encode_times(const QString& text, int times) {
    QString out = text;
    for (int i = 0; i < times; ++i) out = QString::fromLatin1(QUrl::toPercentEncoding(out));
    return out;
}

struct Case {
    const char* what;
    QString text;
    QString masked;
};

TEST(ConsoleMessages, SecretsAreMaskedInEveryEncodingAndOtherTextStays) {
    const std::vector<Case> cases = {
        {"the engine's failed stream",
         "WebSocket connection to 'ws://127.0.0.1:8789/ws/session-1?sample_rate=16000&token=" + kJwt +
             "' failed: Error in connection establishment",
         "WebSocket connection to 'ws://127.0.0.1:8789/ws/session-1?sample_rate=16000&token=[Filtered]' failed: Error "
         "in connection establishment"},
        {"the token URL-encoded", "GET /api?id%3D1%26token%3D" + kJwt + " 401", "GET /api?id=1&token=[Filtered] 401"},
        {"a JWT on its own", "expired: " + kJwt + " (retrying)", "expired: [Filtered] (retrying)"},
        {"a bearer header", "Authorization: Bearer abc.DEF-123_x~", "Authorization: [Filtered]"},
        {"a nested client secret", R"(answer {"client_secret": {"value": "inner-value", "expires_at": 1}} ok)",
         R"(answer {"client_secret": [Filtered]} ok)"},
        {"JSON inside a JSON string", R"("{\"password\":\"hunter2\"}")", R"("{"password":[Filtered]}")"},
        {"an ephemeral key", "key ek_68f1c0ffee5eed1234567890abcdef01 issued", "key [Filtered] issued"},
        {"an API key", "with sk-proj-Zq8RbT4wXy2LmN6vKp0sJd3HfG5tEa9C", "with [Filtered]"},
        {"an e-mail address", "signed in as ann@example.com.", "signed in as [Filtered]."},
        {"plain text", "Error pinging realtime-session TypeError: Failed to fetch (127.0.0.1:8789)",
         "Error pinging realtime-session TypeError: Failed to fetch (127.0.0.1:8789)"},
        {"encoded text without secrets", "overlay.html?language=ko%2DKR&x=%E2%9C%93",
         "overlay.html?language=ko%2DKR&x=%E2%9C%93"},
        {"ids and names", "event 0123456789abcdef0123456789abcdef of orvale@0.1.0 tokenExpiry=5",
         "event 0123456789abcdef0123456789abcdef of orvale@0.1.0 tokenExpiry=5"},
        {"a nested value in a text", "failed {password: {value: 'open sesame 42'}, user: 'ann'}",
         "failed {password: [Filtered], user: 'ann'}"},
        {"a token in hex", "session " + QString::fromLatin1(kJwt.toUtf8().toHex()) + " closed",
         "session [Filtered] closed"},
        {"a 64-digit hex key", "digest " + QString("ab").repeated(32), "digest [Filtered]"},
        {"the key as decimal HTML entities", "&#112;&#97;&#115;&#115;&#119;&#111;&#114;&#100;&#61;hunter2 sent",
         "password=[Filtered] sent"},
        {"the key as hex and named HTML entities", "&#x70;assword&colon; hunter2", "password: [Filtered]"},
        {"JSON as HTML entities", "{&quot;password&quot;: &quot;hunter2&quot;}", R"({"password": [Filtered]})"},
        {"the key URL-encoded five times", "q=" + encode_times("password=hunter2", 5), "q=password=[Filtered]"},
        {"a text still encoded after sixteen rounds", "q=" + encode_times("password=hunter2", 17), "[Filtered]"},
        {"an e-mail address with accents", "signed in as jörg.müller@exämple.de.", "signed in as [Filtered]."},
        {"an e-mail address in Cyrillic and Hangul", "from пользователь@пример.рф to 사용자@예시.한국",
         "from [Filtered] to [Filtered]"},
        {"a password in Korean words", "로그인 실패: 비밀번호 hunter2 가 틀렸습니다",
         "로그인 실패: 비밀번호 [Filtered] 가 틀렸습니다"},
        {"a password key with a Korean particle", "사용자의 password는 hunter2입니다",
         "사용자의 password는 [Filtered]"},
        {"a Korean key with a full-width colon", "새비밀번호：hunter2", "새비밀번호：[Filtered]"},
        {"entities that are no characters stay", "a &constructor; &#0; &#x110000; &toString; password=hunter2",
         "a &constructor; &#0; &#x110000; &toString; password=[Filtered]"},
        {"Korean text naming no value", "token이 만료되었습니다. 비밀번호를 입력하세요 (암호화 실패)",
         "token이 만료되었습니다. 비밀번호를 입력하세요 (암호화 실패)"},
        // Texts made to defeat the rules.
        {"deeply opened brackets before a second key",
         "x password=" + QString(R"([{")").repeated(30) + " password=hunter2", "x password=[Filtered]"},
        {"a whole line of opened objects", QString(R"(key={")").repeated(2730), "key=[Filtered]"},
        {"no-break spaces around the sign", QString::fromUtf8("password\u00A0=\u00A0hunter2 ok"),
         QString::fromUtf8("password\u00A0=\u00A0[Filtered] ok")},
        {"an ideographic space after a Korean key", QString::fromUtf8("비밀번호\u3000hunter2"),
         QString::fromUtf8("비밀번호\u3000[Filtered]")},
        {"an object the line does not close", R"(failed password={"value": "hunter2", "more)",
         "failed password=[Filtered]"},
        {"a string the line does not close", R"(sent {"token": "abc123)", R"(sent {"token": [Filtered])"},
        {"a password in an address's user part", "GET http://ann:secret@127.0.0.1:8789/x failed",
         "GET http://ann:[Filtered]@127.0.0.1:8789/x failed"},
        {"a form in base64", "body cGFzc3dvcmQ9aHVudGVyMg== sent", "body [Filtered] sent"},
        {"JSON in base64 without a dot", "header eyJwYXNzd29yZCI6Imh1bnRlcjIifQ", "header [Filtered]"},
        {"a long run shaped like no token", "id " + QString("eyJ-").repeated(4096),
         "id " + QString("eyJ-").repeated(4096)},
    };
    for (const Case& c : cases) EXPECT_EQ(vessa::mask_secrets(c.text).toStdString(), c.masked.toStdString()) << c.what;
}

std::vector<QString> g_written;

void keep_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    g_written.push_back(QString::number(type) + " " + context.category + ": " + message);
}

TEST(ConsoleMessages, WarningsAndErrorsAreWrittenMaskedInformationIsNot) {
    g_written.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keep_message);
    vessa::log_console_message(QWebEnginePage::InfoMessageLevel, "token=" + kJwt, 1, "vessa://localhost/a.js");
    vessa::log_console_message(QWebEnginePage::WarningMessageLevel, "warned token=" + kJwt, 2,
                               "vessa://localhost/a.js");
    vessa::log_console_message(QWebEnginePage::ErrorMessageLevel, "failed token=" + kJwt, 3, "vessa://localhost/a.js");
    vessa::log_console_message(QWebEnginePage::ErrorMessageLevel, QString(vessa::kMaxConsoleLineChars + 10, 'x'), 4,
                               "vessa://localhost/a.js");
    qInstallMessageHandler(previous);
    ASSERT_EQ(g_written.size(), 3U);
    EXPECT_EQ(g_written[0], QString::number(QtWarningMsg) + " js: warned token=[Filtered]");
    EXPECT_EQ(g_written[1], QString::number(QtCriticalMsg) + " js: failed token=[Filtered]");
    EXPECT_EQ(g_written[2].size(), QString("2 js: ").size() + vessa::kMaxConsoleLineChars + 1);
}

// What the console thread wrote, and on which thread. A line that begins with "hold" keeps the
// console thread inside the output until the test lets it go.
struct ThreadedLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<QString> lines;
    std::vector<std::thread::id> threads;
    bool holding = false;
    bool released = false;

    template <typename Done>
    bool wait_until(Done done) {
        std::unique_lock lock(mutex);
        // Only a guard against a test that would hang: the wait ends on the condition.
        return changed.wait_for(lock, std::chrono::minutes(1), done);
    }
};

ThreadedLog* g_log = nullptr;

void keep_threaded(QtMsgType, const QMessageLogContext&, const QString& message) {
    std::unique_lock lock(g_log->mutex);
    g_log->lines.push_back(message);
    g_log->threads.push_back(std::this_thread::get_id());
    g_log->changed.notify_all();
    if (!message.startsWith("hold")) return;
    g_log->holding = true;
    g_log->changed.wait(lock, [] { return g_log->released; });
}

class PageConsoleTest : public testing::Test {
protected:
    void SetUp() override {
        g_log = &m_log;
        m_previous = qInstallMessageHandler(keep_threaded);
    }
    void TearDown() override {
        qInstallMessageHandler(m_previous);
        g_log = nullptr;
    }
    ThreadedLog m_log;

private:
    QtMessageHandler m_previous = nullptr;
};

TEST_F(PageConsoleTest, LinesAreMaskedAndWrittenInOrderOffTheCallersThread) {
    vessa::PageConsole console;
    console.write(QWebEnginePage::InfoMessageLevel, "left out", 1, "vessa://localhost/a.js");
    console.write(QWebEnginePage::WarningMessageLevel, "first token=" + kJwt, 2, "vessa://localhost/a.js");
    console.write(QWebEnginePage::ErrorMessageLevel, "second", 3, "vessa://localhost/a.js");
    ASSERT_TRUE(m_log.wait_until([&] { return m_log.lines.size() >= 2; }));
    const std::lock_guard lock(m_log.mutex);
    EXPECT_EQ(m_log.lines, (std::vector<QString>{"first token=[Filtered]", "second"}));
    for (const auto& thread : m_log.threads) EXPECT_NE(thread, std::this_thread::get_id());
}

TEST_F(PageConsoleTest, APageBeyondItsShareIsCountedInOneNoticeAndOtherPagesStillWrite) {
    vessa::PageConsole flooding;
    vessa::PageConsole other;
    flooding.write(QWebEnginePage::WarningMessageLevel, "hold", 1, "a.js");
    ASSERT_TRUE(m_log.wait_until([&] { return m_log.holding; }));
    constexpr int kExtra = 7;
    // The held line is one of the page's share.
    constexpr int kQueued = vessa::kMaxPendingConsoleLines - 1;
    for (int i = 0; i < kQueued + kExtra; ++i)
        flooding.write(QWebEnginePage::WarningMessageLevel, "line " + QString::number(i), 1, "a.js");
    other.write(QWebEnginePage::WarningMessageLevel, "other page", 1, "b.js");
    {
        const std::lock_guard lock(m_log.mutex);
        m_log.released = true;
    }
    m_log.changed.notify_all();
    std::vector<QString> expected{"hold"};
    for (int i = 0; i < kQueued; ++i) expected.push_back("line " + QString::number(i));
    expected.push_back(
        QString::number(kExtra) +
        " console lines of a page were dropped unwritten: it wrote them faster than they could be masked");
    expected.push_back("other page");
    ASSERT_TRUE(m_log.wait_until([&] { return m_log.lines.size() >= expected.size(); }));
    const std::lock_guard lock(m_log.mutex);
    EXPECT_EQ(m_log.lines, expected);
}

}  // namespace
