#pragma once

#include <QString>

// Reads an account import string: "sdwan://" followed by the Base64 form of
// "user:password#apiUrl". Pure parsing, shared by every front end that imports an account;
// storing the account and fetching the profile stay with the caller.
class AccountImport {
public:
    enum class Status {
        Ok,
        Empty,           // nothing entered
        MissingPrefix,   // does not begin with "sdwan://"
        DecodeFailed,    // the rest is not Base64, its bytes are not UTF-8, the string is longer
                         // than kMaxLength or the text holds control characters
        BadSections,     // not exactly one "#"
        BadCredentials,  // the credential part is not exactly one ":"
        Incomplete,      // user name, password or address empty
    };

    struct Result {
        Status status = Status::Empty;
        QString username;
        QString password;
        QString apiUrl;
        // The decoded text with the password left out, fit for a log line (set once decoded).
        QString redactedText;
        // True when "https://" was put in front of an address without a scheme.
        bool schemeAdded = false;
        // What the user is shown when status is not Ok. For DecodeFailed it is the failure's own
        // text, which the import flow shows after its "导入失败: " prefix.
        QString message;

        bool ok() const { return status == Status::Ok; }
    };

    static constexpr const char* kPrefix = "sdwan://";
    // Longer import strings are refused before decoding: an account is a few hundred characters.
    static constexpr qsizetype kMaxLength = 4096;

    // The refusal text of a string longer than kMaxLength.
    static QString tooLongMessage();

    // Leading and trailing white space of text is ignored.
    static Result parse(const QString& text);

    // The import string for an account, the inverse of parse (for tools and tests).
    static QString encode(const QString& username, const QString& password, const QString& apiUrl);
};
