// Loads, saves and reads preference files of 1k, 10k and 100k properties
// through LcPreferences, beside a plain peer on the same file: TinyXML-2
// parsing it into a QHash of variants, then writing the same lines back.
// Prints milliseconds per pass and the ratio to the peer.
//
//   preferences_bench [--max N]
#include "framework/LcPreferences.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>

#include <tinyxml2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Mixed kinds, as the real files have: int, float, bool, string, colour.
QByteArray makeFile(int count)
{
    // The properties follow the XML declaration as top-level siblings with no enclosing element,
    // which is why the peer looks for them directly under the document.
    QByteArray text = "<?xml version=\"1.0\" ?>\n";
    for (int i = 0; i < count; ++i) {
        const QByteArray n = QByteArray::number(i);
        // The five kinds take turns, so a file of 1000 properties holds 200 of each. Index 7 gives
        // 7 % 5 = 2 and becomes the bool "b7". The index is part of the name, so no name occurs
        // twice.
        switch (i % 5) {
        case 0: text += "<property name=\"i" + n + "\" type=\"int\" value=\"" + n + "\" />\n"; break;
        // The index becomes the digits after the point: 6 gives 0.6 and 11 gives 0.11.
        case 1: text += "<property name=\"f" + n + "\" type=\"float\" value=\"0." + n + "\" />\n"; break;
        case 2: text += "<property name=\"b" + n + "\" type=\"bool\" value=\"true\" />\n"; break;
        case 3: text += "<property name=\"s" + n + "\" type=\"string\" value=\"text " + n + "\" />\n"; break;
        default:
            text += "<property name=\"c" + n
                    + "\" type=\"color\" red=\"1\" green=\"2\" blue=\"3\" alpha=\"255\" />\n";
        }
    }
    return text;
}

// The peer: parse into a hash of variants by type, write every line back.
struct Peer
{
    QHash<QString, QVariant> values;
    // QHash keeps no order, so this list holds each name once, in order of first appearance, and
    // save() follows it to write the lines in file order.
    QStringList order;

    // Nothing is cleared first, so loading again overwrites the values already held. Each element
    // must carry a name and a type, as makeFile() writes them, since strcmp cannot take a null
    // pointer.
    void load(const QString& path)
    {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        const QByteArray content = file.readAll();
        tinyxml2::XMLDocument doc(true);
        doc.Parse(content.constData(), size_t(content.size()));
        for (auto* e = doc.FirstChildElement("property"); e; e = e->NextSiblingElement("property")) {
            const QString name = QString::fromUtf8(e->Attribute("name"));
            const char* type = e->Attribute("type");
            QVariant v;
            if (std::strcmp(type, "int") == 0)
                v = e->IntAttribute("value");
            else if (std::strcmp(type, "float") == 0)
                v = e->FloatAttribute("value");
            else if (std::strcmp(type, "bool") == 0)
                v = e->BoolAttribute("value");
            else if (std::strcmp(type, "color") == 0)
                v = QColor(e->IntAttribute("red"), e->IntAttribute("green"), e->IntAttribute("blue"),
                           e->IntAttribute("alpha"));
            else
                v = QString::fromUtf8(e->Attribute("value"));
            // The check has to come before the insert below, which would make every name look
            // known and leave the order list empty.
            if (!values.contains(name))
                order << name;
            values.insert(name, v);
        }
    }
    void save(const QString& path) const
    {
        QString text = QStringLiteral("<?xml version=\"1.0\" ?>\n");
        for (const QString& name : order)
            text += LcPreferences::writePropertyLine(name, values.value(name)) + QLatin1Char('\n');
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(text.toUtf8());
    }
    // Every value goes through toInt(), whatever its kind. Strings such as "text 3" and colours
    // have no integer form and add 0.
    long long readAll() const
    {
        long long sum = 0;
        for (const QString& name : order)
            sum += values.value(name).toInt();
        return sum;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int maxCount = 100000;
    // Stopping one short of the end guarantees that argv[i + 1] exists, so a trailing --max
    // without a number is ignored. Text that is no number becomes 0 and is raised to 1, and any
    // limit below 1000 prints just the header.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--max") == 0)
            maxCount = std::max(1, std::atoi(argv[i + 1]));

    QTemporaryDir dir;
    std::printf("%9s %-8s %10s %10s %7s\n", "props", "pass", "ours ms", "peer ms", "ratio");
    // Sizes grow tenfold up to the limit, so --max 50000 runs 1000 and 10000.
    for (int count = 1000; count <= maxCount; count *= 10) {
        const QString path = dir.filePath(QStringLiteral("p%1.xml").arg(count));
        // Each side has its own copy, because both save over the file they loaded and later reload
        // it.
        const QString peerPath = dir.filePath(QStringLiteral("q%1.xml").arg(count));
        {
            const QByteArray text = makeFile(count);
            // Both files close at the end of this block, which flushes them to disk before the
            // timed loads open them.
            QFile a(path), b(peerPath);
            a.open(QIODevice::WriteOnly);
            a.write(text);
            b.open(QIODevice::WriteOnly);
            b.write(text);
        }

        LcPreferences ours(nullptr, nullptr);
        Peer peer;
        // Gathers the results of all reads so that the compiler cannot drop the timed loops as
        // unused work.
        long long sink = 0;
        auto t0 = Clock::now();
        ours.load(path);
        auto t1 = Clock::now();
        peer.load(peerPath);
        auto t2 = Clock::now();
        const double loadOurs = ms(t0, t1), loadPeer = ms(t1, t2);

        t0 = Clock::now();
        ours.saveAll();
        t1 = Clock::now();
        peer.save(peerPath);
        t2 = Clock::now();
        const double saveOurs = ms(t0, t1), savePeer = ms(t1, t2);

        // Names are fetched and turned into UTF-8 before the clock starts, so the read pass times
        // the lookups and not the conversion. The byte arrays stay alive in the vector while
        // getInt() uses their pointers.
        const QStringList names = getPropertyNames(&ours);
        std::vector<QByteArray> utf8;
        utf8.reserve(size_t(names.size()));
        for (const QString& n : names)
            utf8.push_back(n.toUtf8());
        t0 = Clock::now();
        for (const QByteArray& n : utf8)
            sink += ours.getInt(n.constData());
        t1 = Clock::now();
        sink += peer.readAll();
        t2 = Clock::now();
        const double readOurs = ms(t0, t1), readPeer = ms(t1, t2);

        t0 = Clock::now();
        ours.load(path);  // loading the same file again refreshes in place
        t1 = Clock::now();
        peer.load(peerPath);
        t2 = Clock::now();
        const double againOurs = ms(t0, t1), againPeer = ms(t1, t2);

        // A ratio above 1 means LcPreferences took longer: 12 ms against 8 ms prints 1.50. A peer
        // time of zero prints 0.00 in place of a division by zero.
        auto row = [&](const char* pass, double a, double b) {
            std::printf("%9d %-8s %10.2f %10.2f %7.2f\n", count, pass, a, b, b > 0 ? a / b : 0.0);
        };
        row("load", loadOurs, loadPeer);
        row("saveAll", saveOurs, savePeer);
        row("read", readOurs, readPeer);
        row("reload", againOurs, againPeer);
        // The test makes the output depend on the sum, which forces the reads to be carried out.
        if (sink == 42)
            std::printf(" \n");
    }
    return 0;
}
