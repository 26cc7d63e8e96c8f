#pragma once
// Bytes of the system to and from the texts the window shows. Text stays bytes everywhere
// else; only the window decodes it.
#include <QString>
#include <string>

// Folder and file names: the file system's own encoding.
QString PathToShown(const std::string& path);
std::string ShownToPath(const QString& text);

// Table and engine text, single-byte Windows-1252.
QString Cp1252ToShown(const std::string& bytes);
std::string ShownToCp1252(const QString& text);   // a character it lacks becomes '?'
// A box's text after the system edited its Windows-1252 form from `before` to `after`:
// unchanged bytes keep the box's own characters (those the code page lacks included), and
// only changed ones are decoded. `shown` is the text `before` was made from.
QString ShownAfterEdit(const QString& shown, const std::string& before, const std::string& after);

// Messages may carry either: UTF-8 when the bytes are valid UTF-8, Windows-1252 otherwise.
QString MessageToShown(const std::string& bytes);
