#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

class LcInterface;

// One signed request of the AWS signature version 4 scheme. Header names are
// signed in lower case and sorted; values are trimmed.
struct LcSigV4Request
{
    QByteArray method;
    QByteArray canonicalUri;            // already percent-encoded path
    QByteArray canonicalQuery;          // already sorted and encoded; empty for none
    QList<QPair<QByteArray, QByteArray>> headers;  // must hold host and x-amz-date
    QByteArray payloadHash;             // hex SHA-256 or "UNSIGNED-PAYLOAD"
    QByteArray amzDate;                 // yyyyMMddTHHmmssZ
    QByteArray region;
    QByteArray service;
};

// The hex signature and the whole Authorization header value.
QByteArray lcSigV4Signature(const LcSigV4Request& request, const QByteArray& secretKey);
QByteArray lcSigV4Authorization(const LcSigV4Request& request, const QByteArray& accessKeyId,
                                const QByteArray& secretKey);

// Uploads files to an object storage bucket with a streamed, signed HTTP PUT.
// The storage address is a setting: the bucket's own address (bucket name
// left empty) or a service address followed by the bucket name as the first
// path segment. Keys and the Authorization header are never logged.
class LcAmazonS3 : public QObject
{
    Q_OBJECT
public:
    LcAmazonS3(LcInterface* interface, const QUrl& storageUrl, const QString& region,
               int timeoutMs);

    // Where an object of the bucket lives: the address uploadFile puts it to.
    // The object is private, so only holders of the storage's keys read it
    // there.
    static QUrl objectUrl(const QUrl& storageUrl, const QString& bucketName,
                          const QString& objectKey);
    // True when the storage accepted the file (a 2xx reply).
    bool uploadFile(const QString& localPath, const QString& bucketName, const QString& objectKey,
                    const QString& accessKeyId, const QString& secretAccessKey, bool publicRead);

private:
    LcInterface* interface = nullptr;
    QUrl storageUrl;
    QString region;
    int timeoutMs = 10000;
};
