// The web client against loopback stubs: the build-number check, the crash
// report upload and record, the settings file, TLS refusal and the log.
#include "app/LcInterface.h"
#include "support/HubFixture.h"
#include "ui/LcAmazonS3.h"
#include "ui/LcWebClient.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace
{
struct HttpRequest
{
    QByteArray method;
    QByteArray path;
    QMap<QByteArray, QByteArray> headers;  // lower-case names
    QByteArray body;
};

// What the stub does with a complete request.
struct StubAnswer
{
    enum Kind { Reply, Silent, Reset, Drip } kind = Reply;
    int status = 200;
    QByteArray body;
};

StubAnswer ok(const QByteArray& body = "{}") { return {StubAnswer::Reply, 200, body}; }
StubAnswer status(int code) { return {StubAnswer::Reply, code, "no"}; }

// A one-thread HTTP/1.1 server on 127.0.0.1 that records every request.
class HttpStub : public QObject
{
public:
    std::function<StubAnswer(const HttpRequest&)> answer = [](const HttpRequest&) { return ok(); };
    QList<HttpRequest> requests;

    HttpStub() { server.listen(QHostAddress::LocalHost); connectServer(); }
    QString url() const { return QString("http://127.0.0.1:%1").arg(server.serverPort()); }

protected:
    QTcpServer server;

    void connectServer()
    {
        connect(&server, &QTcpServer::newConnection, this, [this]() {
            while (QTcpSocket* socket = server.nextPendingConnection())
                serve(socket);
        });
    }

    void serve(QTcpSocket* socket)
    {
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer]() {
            *buffer += socket->readAll();
            const int end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            HttpRequest request;
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.method = first.value(0);
            request.path = first.value(1);
            for (int i = 1; i < lines.size(); ++i)
            {
                const int colon = lines[i].indexOf(':');
                if (colon > 0)
                    request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                           lines[i].mid(colon + 1).trimmed());
            }
            const int length = request.headers.value("content-length", "0").toInt();
            if (buffer->size() < end + 4 + length)
                return;
            request.body = buffer->mid(end + 4, length);
            buffer->clear();
            requests.append(request);
            respond(socket, answer(request));
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    void respond(QTcpSocket* socket, const StubAnswer& a)
    {
        if (a.kind == StubAnswer::Silent)
            return;
        if (a.kind == StubAnswer::Reset)
        {
            socket->abort();
            return;
        }
        const QByteArray head = "HTTP/1.1 " + QByteArray::number(a.status) +
                                " X\r\nContent-Type: application/json\r\nContent-Length: " +
                                QByteArray::number(a.body.size()) + "\r\nConnection: close\r\n\r\n";
        if (a.kind == StubAnswer::Drip)
        {
            // One byte every 50 ms: never idle, never done within a short limit.
            socket->write(head);
            auto timer = new QTimer(socket);
            auto left = std::make_shared<QByteArray>(a.body);
            connect(timer, &QTimer::timeout, socket, [socket, left]() {
                if (!left->isEmpty())
                {
                    socket->write(left->left(1));
                    left->remove(0, 1);
                }
            });
            timer->start(50);
            return;
        }
        socket->write(head + a.body);
        socket->disconnectFromHost();
    }
};

int countWarnings(const QString& log) { return log.count("Warning:"); }

class WebClientTest : public HubFixture
{
protected:
    HttpStub stub;

    LcWebServiceSettings settings(int timeoutMs = 3000) const
    {
        LcWebServiceSettings s;
        s.baseUrl = QUrl(stub.url());
        s.storageUrl = QUrl(stub.url());
        s.bucket = "crash-bucket";
        s.accessKeyId = "AKIDEXAMPLEKEY000001";
        s.secretAccessKey = "SecretExampleKey0000000000000000000000ab";
        s.timeoutMs = timeoutMs;
        return s;
    }

    void writeFile(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
};
}  // namespace

// The header-signing example of the storage service's documentation: a GET
// of /test.txt with a Range header, empty payload.
TEST(SigV4, MatchesThePublishedGetObjectExample)
{
    LcSigV4Request request;
    request.method = "GET";
    request.canonicalUri = "/test.txt";
    request.payloadHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    request.amzDate = "20130524T000000Z";
    request.region = "us-east-1";
    request.service = "s3";
    request.headers = {{"Host", "examplebucket.s3.amazonaws.com"},
                       {"Range", "bytes=0-9"},
                       {"x-amz-content-sha256", request.payloadHash},
                       {"x-amz-date", request.amzDate}};
    const QByteArray secret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
    EXPECT_EQ(lcSigV4Signature(request, secret),
              QByteArray("f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"));
    EXPECT_EQ(lcSigV4Authorization(request, "AKIAIOSFODNN7EXAMPLE", secret),
              QByteArray("AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/"
                         "aws4_request, SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
                         "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"));
}

TEST_F(WebClientTest, SettingsFileMalformedOrIncompleteTurnsTheClientOffWithOneWarning)
{
    struct Case
    {
        const char* text;  // nullptr: no file
        bool check, upload;
        int warnings;
    } cases[] = {
        {nullptr, false, false, 0},
        {"{not json", false, false, 1},
        {"{}", false, false, 1},
        {"[1, 2]", false, false, 1},
        {R"({"baseUrl": "http://example.com"})", false, false, 1},  // plain http off this machine
        {R"({"baseUrl": 5})", false, false, 1},
        {R"({"baseUrl": "https://api.example.com/"})", true, false, 0},
        {R"({"baseUrl": "https://a.example.com", "storageUrl": "https://s.example.com"})", false, false, 1},
        {R"({"baseUrl": "https://a.example.com", "timeoutSeconds": "ten"})", false, false, 1},
        {R"({"baseUrl": "https://a.example.com", "storageUrl": "https://s.example.com",
             "publicPrefix": "https://p.example.com/", "accessKeyId": "A", "secretAccessKey": "S"})",
         true, true, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text ? c.text : "(no file)");
        QFile::remove("webservice.json");
        if (c.text)
            writeFile("webservice.json", c.text);
        hub->clearLogFile();
        const LcWebServiceSettings s = lcReadWebServiceSettings(interface);
        EXPECT_EQ(s.canCheckBuild(), c.check);
        EXPECT_EQ(s.canUpload(), c.upload);
        EXPECT_EQ(countWarnings(hub->logText()), c.warnings) << hub->logText().toStdString();
        if (c.check)
            EXPECT_FALSE(s.baseUrl.toString().endsWith('/'));
    }
}

TEST_F(WebClientTest, BuildCheckAsksThePathAndReportsOnlyANewerBuild)
{
    struct Case
    {
        QByteArray body;
        quint32 expected;
    } cases[] = {
        {R"({"success": true, "buildNumber": 27291})", 27291},
        {R"({"success": false, "buildNumber": 30000})", 30000},  // success does not matter
        {R"({"success": true, "buildNumber": 27290})", 0},
        {R"({"success": true, "buildNumber": 100})", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.body.toStdString());
        stub.requests.clear();
        stub.answer = [body = c.body](const HttpRequest&) { return ok(body); };
        hub->clearLogFile();
        LcWebClient client(interface, settings());
        EXPECT_EQ(client.checkBuildNumber(27290), c.expected);
        ASSERT_EQ(stub.requests.size(), 1);
        EXPECT_EQ(stub.requests[0].method, QByteArray("GET"));
        EXPECT_EQ(stub.requests[0].path, QByteArray("/303/build-number"));
        EXPECT_EQ(countWarnings(hub->logText()), c.expected ? 1 : 0);  // "Build outdated!"
    }
}

TEST_F(WebClientTest, HostileRepliesGiveOneWarningEach)
{
    const QByteArray huge = "{\"buildNumber\": 1, \"pad\": \"" + QByteArray(200 * 1024, 'x') + "\"}";
    struct Case
    {
        const char* name;
        StubAnswer answer;
        const char* warning;
    } cases[] = {
        {"not json", ok("<html>hello</html>"), "Couldn't parse response!"},
        {"empty object", ok("{}"), "Couldn't parse response!"},
        {"no build number", ok(R"({"success": true})"), "Invalid server response!"},
        {"huge", ok(huge), "HTTPS error while checking build number:"},
        {"number as text", ok(R"({"success": true, "buildNumber": "99999"})"), "Invalid server response!"},
        {"negative", ok(R"({"success": true, "buildNumber": -5})"), "Invalid server response!"},
        {"above 2^32", ok(R"({"success": true, "buildNumber": 4294967296})"), "Invalid server response!"},
        {"fraction", ok(R"({"success": true, "buildNumber": 27290.5})"), "Invalid server response!"},
        {"server error", status(500), "HTTPS error while checking build number:"},
        {"reset", {StubAnswer::Reset, 0, {}}, "HTTPS error while checking build number:"},
        {"slow drip", {StubAnswer::Drip, 200, R"({"success": true, "buildNumber": 99999})"},
         "HTTPS error while checking build number:"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        stub.answer = [answer = c.answer](const HttpRequest&) { return answer; };
        hub->clearLogFile();
        LcWebClient client(interface, settings(600));
        EXPECT_EQ(client.checkBuildNumber(27290), 0u);
        const QString log = hub->logText();
        EXPECT_EQ(countWarnings(log), 1) << log.toStdString();
        EXPECT_TRUE(log.contains(c.warning)) << log.toStdString();
    }
}

TEST_F(WebClientTest, AServerThatNeverAnswersCostsAtMostTheTimeout)
{
    stub.answer = [](const HttpRequest&) { return StubAnswer{StubAnswer::Silent, 0, {}}; };
    LcWebClient client(interface, settings(300));
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(client.checkBuildNumber(27290), 0u);
    EXPECT_LT(timer.elapsed(), 3000);
    EXPECT_EQ(countWarnings(hub->logText()), 1);
    EXPECT_TRUE(hub->logText().contains("No complete reply within 300 ms"));
}

TEST_F(WebClientTest, CrashReportIsSignedUploadedPostedAndOnlyThenDeleted)
{
    const QByteArray report = "crash report bytes\n\x01\x02";
    writeFile("reports/zovidiz_1.zcr", report);
    writeFile("reports/report.ZCR", "upper-case suffix");
    writeFile("reports/notes.txt", "other");
    writeFile("reports/sub/deep.zcr", "in a subfolder");

    LcWebClient client(interface, settings());
    EXPECT_EQ(client.sendCrashReports("reports", 27290, "it crashed when I pressed Tab",
                                      "artist@example.org"),
              1);

    ASSERT_EQ(stub.requests.size(), 2);
    const HttpRequest& put = stub.requests[0];
    EXPECT_EQ(put.method, QByteArray("PUT"));
    EXPECT_EQ(put.path, QByteArray("/crash-bucket/zovidiz_1.zcr"));
    EXPECT_EQ(put.body, report);
    EXPECT_EQ(put.headers.value("x-amz-content-sha256"), QByteArray("UNSIGNED-PAYLOAD"));
    EXPECT_FALSE(put.headers.contains("x-amz-acl"));
    const QByteArray date = put.headers.value("x-amz-date");
    ASSERT_TRUE(QRegularExpression("^\\d{8}T\\d{6}Z$").match(QString(date)).hasMatch()) << date.data();

    // The signature covers exactly what went over the wire.
    LcSigV4Request signing;
    signing.method = "PUT";
    signing.canonicalUri = put.path;
    signing.payloadHash = "UNSIGNED-PAYLOAD";
    signing.amzDate = date;
    signing.region = "us-east-2";
    signing.service = "s3";
    signing.headers = {{"host", put.headers.value("host")},
                       {"x-amz-content-sha256", "UNSIGNED-PAYLOAD"},
                       {"x-amz-date", date}};
    EXPECT_EQ(put.headers.value("authorization"),
              lcSigV4Authorization(signing, "AKIDEXAMPLEKEY000001",
                                   "SecretExampleKey0000000000000000000000ab"));
    EXPECT_TRUE(put.headers.value("authorization")
                    .startsWith("AWS4-HMAC-SHA256 Credential=AKIDEXAMPLEKEY000001/" +
                                date.left(8) + "/us-east-2/s3/aws4_request, "
                                "SignedHeaders=host;x-amz-content-sha256;x-amz-date, Signature="));

    const HttpRequest& post = stub.requests[1];
    EXPECT_EQ(post.method, QByteArray("POST"));
    EXPECT_EQ(post.path, QByteArray("/crash-report"));
    EXPECT_EQ(post.headers.value("content-type"), QByteArray("application/json"));
    EXPECT_EQ(post.body, QByteArray("{\n"
                                    "    \"buildNo\": \"27290\",\n"
                                    "    \"comment\": \"it crashed when I pressed Tab\",\n"
                                    "    \"email\": \"artist@example.org\",\n"
                                    "    \"reportUrl\": \"" + stub.url().toUtf8() +
                                        "/crash-bucket/zovidiz_1.zcr\",\n"
                                    "    \"serverApi\": \"303\",\n"
                                    "    \"version\": \"3.00 RC1\"\n"
                                    "}\n"));

    EXPECT_FALSE(QFile::exists("reports/zovidiz_1.zcr"));
    EXPECT_TRUE(QFile::exists("reports/report.ZCR"));
    EXPECT_TRUE(QFile::exists("reports/notes.txt"));
    EXPECT_TRUE(QFile::exists("reports/sub/deep.zcr"));

    const QString log = hub->logText();
    for (const char* secret : {"SecretExampleKey", "AKIDEXAMPLEKEY", "AWS4-HMAC", "Signature=",
                               "artist@example.org", "pressed Tab"})
        EXPECT_FALSE(log.contains(secret)) << secret;
    EXPECT_TRUE(log.contains("Crash comment: given"));
    EXPECT_TRUE(log.contains("Crash report sent"));
}

TEST_F(WebClientTest, CancelledDialogsSendEmptyStrings)
{
    LcWebClient client(interface, settings());
    const QJsonObject record =
        QJsonDocument::fromJson(client.crashRecord("a.zcr", 27290, {}, {})).object();
    EXPECT_EQ(record.value("comment"), QJsonValue(QString("")));
    EXPECT_EQ(record.value("email"), QJsonValue(QString("")));
}

TEST_F(WebClientTest, AFailedUploadOrPostKeepsTheReport)
{
    struct Case
    {
        const char* name;
        StubAnswer put, post;
        int posts;
    } cases[] = {
        {"upload refused", status(403), ok(), 0},
        {"upload reset", {StubAnswer::Reset, 0, {}}, ok(), 0},
        {"post refused", ok(""), status(500), 1},
        {"post silent", ok(""), {StubAnswer::Silent, 0, {}}, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        writeFile("reports/kept.zcr", "bytes");
        stub.requests.clear();
        stub.answer = [put = c.put, post = c.post](const HttpRequest& r) {
            return r.method == "PUT" ? put : post;
        };
        hub->clearLogFile();
        LcWebClient client(interface, settings(400));
        EXPECT_EQ(client.sendCrashReports("reports", 27290, {}, {}), 0);
        // The network layer may resend a reset request once; no record follows a failed upload.
        const auto posts = std::count_if(stub.requests.begin(), stub.requests.end(),
                                         [](const HttpRequest& r) { return r.method == "POST"; });
        EXPECT_EQ(posts, c.posts);
        EXPECT_TRUE(QFile::exists("reports/kept.zcr"));
        EXPECT_GE(countWarnings(hub->logText()), 1);
    }
}

TEST_F(WebClientTest, CleaningDeletesOnlyExactSuffixReports)
{
    writeFile("reports/a.zcr", "x");
    writeFile("reports/b.ZCR", "x");
    writeFile("reports/c.zip", "x");
    writeFile("reports/zcr", "x");
    lcCleanCrashReports(interface, "reports");
    EXPECT_EQ(QDir("reports").entryList(QDir::Files, QDir::Name),
              QStringList({"b.ZCR", "c.zip", "zcr"}));
}

namespace
{
// An HTTPS server with a certificate made at test time.
class TlsStub : public QTcpServer
{
public:
    QSslCertificate certificate;
    QSslKey key;
    int decryptedRequests = 0;

protected:
    void incomingConnection(qintptr handle) override
    {
        auto socket = new QSslSocket(this);
        socket->setSocketDescriptor(handle);
        socket->setLocalCertificate(certificate);
        socket->setPrivateKey(key);
        connect(socket, &QSslSocket::readyRead, this, [this, socket]() {
            socket->readAll();
            ++decryptedRequests;
        });
        socket->startServerEncryption();
    }
};
}  // namespace

TEST_F(WebClientTest, ASelfSignedCertificateIsRefused)
{
    if (!QSslSocket::supportsSsl())
        GTEST_SKIP() << "no TLS library";
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem",
                              "-out", "cert.pem", "-days", "1", "-subj", "/CN=127.0.0.1",
                              "-addext", "subjectAltName=IP:127.0.0.1"});
    ASSERT_TRUE(openssl.waitForFinished(30000));
    ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().data();

    TlsStub server;
    QFile cert("cert.pem"), key("key.pem");
    ASSERT_TRUE(cert.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly));
    server.certificate = QSslCertificate(&cert, QSsl::Pem);
    server.key = QSslKey(&key, QSsl::Rsa, QSsl::Pem);
    ASSERT_FALSE(server.certificate.isNull());
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));

    LcWebServiceSettings s;
    s.baseUrl = QUrl(QString("https://127.0.0.1:%1").arg(server.serverPort()));
    s.timeoutMs = 5000;
    LcWebClient client(interface, s);
    EXPECT_EQ(client.checkBuildNumber(1), 0u);
    EXPECT_EQ(server.decryptedRequests, 0);
    const QString log = hub->logText();
    EXPECT_EQ(countWarnings(log), 1) << log.toStdString();
    EXPECT_TRUE(log.contains("HTTPS error while checking build number:")) << log.toStdString();
}

TEST(WebUrls, PlainHttpOnlyToThisMachine)
{
    EXPECT_TRUE(lcIsAllowedWebUrl(QUrl("https://api.example.com/x")));
    EXPECT_TRUE(lcIsAllowedWebUrl(QUrl("http://127.0.0.1:8080")));
    EXPECT_TRUE(lcIsAllowedWebUrl(QUrl("http://[::1]:8080")));
    EXPECT_FALSE(lcIsAllowedWebUrl(QUrl("http://example.com")));
    EXPECT_FALSE(lcIsAllowedWebUrl(QUrl("http://localhost.example.com")));
    EXPECT_FALSE(lcIsAllowedWebUrl(QUrl("ftp://127.0.0.1")));
    EXPECT_FALSE(lcIsAllowedWebUrl(QUrl("https://user:pw@api.example.com")));
}
