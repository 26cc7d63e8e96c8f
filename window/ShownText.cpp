/*
 * Converts between the byte strings the rest of the program keeps and the QStrings the window
 * shows. Paths go through Qt's file-name encoding. Table and engine text go through a Windows-1252
 * table used only for bytes 0x80 to 0x9F, with every other byte keeping its own code point.
 * Messages are tried as UTF-8 first. ShownAfterEdit keeps a box's characters stable across a
 * byte-level edit by decoding only the bytes that changed.
 */
#include "window/ShownText.h"

#include <QFile>
#include <QStringDecoder>

namespace {

// 0x80..0x9F of Windows-1252; 0 where the code page leaves a byte undefined.
const char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0};

}  // namespace

QString PathToShown(const std::string& path) {
    return QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size())));
}

std::string ShownToPath(const QString& text) {
    const QByteArray bytes = QFile::encodeName(text);
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

QString Cp1252ToShown(const std::string& bytes) {
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    // Bytes in 0x80..0x9F whose table entry is 0 fall through to the same code point, so decoding
    // never fails and always gives exactly one character per byte.
    for (unsigned char c : bytes) {
        if (c >= 0x80 && c < 0xA0 && kCp1252High[c - 0x80] != 0)
            text.append(QChar(kCp1252High[c - 0x80]));
        else
            text.append(QChar(static_cast<char16_t>(c)));   // the rest is Latin-1
    }
    return text;
}

std::string ShownToCp1252(const QString& text) {
    std::string bytes;
    bytes.reserve(static_cast<size_t>(text.size()));
    for (QChar ch : text) {
        const char16_t u = ch.unicode();
        // Code points below 0x80 and in 0xA0..0xFF are their own byte, e.g. U+00E9 gives 0xE9.
        // Anything else is searched in the table and becomes '?' when absent. Each UTF-16 unit is
        // handled alone, so a character outside the BMP gives two '?'.
        if (u < 0x80 || (u >= 0xA0 && u < 0x100)) {
            bytes.push_back(static_cast<char>(u));
            continue;
        }
        char out = '?';
        for (int i = 0; i < 32; ++i) {
            if (kCp1252High[i] == u && u != 0) {
                out = static_cast<char>(0x80 + i);
                break;
            }
        }
        bytes.push_back(out);
    }
    return bytes;
}

QString ShownAfterEdit(const QString& shown, const std::string& before, const std::string& after) {
    if (after == before) return shown;
    // ShownToCp1252 gives one byte per UTF-16 unit, so positions match while lengths do.
    if (after.size() != before.size() || static_cast<size_t>(shown.size()) != before.size())
        return Cp1252ToShown(after);
    QString text = shown;
    // Only differing bytes are decoded, one at a time. For example, shown "abΩ" with before "ab?"
    // and after "ax?" gives "axΩ", keeping the Ω the code page cannot hold.
    for (size_t i = 0; i < after.size(); ++i)
        if (after[i] != before[i])
            text[static_cast<qsizetype>(i)] = Cp1252ToShown(std::string(1, after[i]))[0];
    return text;
}

QString MessageToShown(const std::string& bytes) {
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = utf8(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    // A stateless decoder reports invalid input through hasError, so any invalid UTF-8 sequence
    // sends the whole message to the Windows-1252 decoding, not just the bad bytes.
    if (!utf8.hasError()) return text;
    return Cp1252ToShown(bytes);
}
