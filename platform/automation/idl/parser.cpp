// Reads interfaces (with base, attributes and members), enumerations, coclasses
// and the library block. Preprocessor lines, import statements and
// importlib() are read and passed over.
#include <cctype>
#include <stdexcept>

#include "syntax.h"

namespace qv::idl {

// The first attribute with that name wins when a name repeats; null when none has it.
const Attribute* find(const Attributes& attrs, const std::string& name) {
    for (const Attribute& a : attrs) {
        if (a.name == name) return &a;
    }
    return nullptr;
}

namespace {

enum class Kind { Identifier, Number, String, Punct, End };

struct Token {
    Kind kind;
    std::string text;
    int line;
};

// Carries the line of the problem out of the lexer or parser to parse, which turns it into an
// Error.
struct Failure : std::runtime_error {
    Failure(int l, const std::string& m) : std::runtime_error(m), line(l) {}
    int line;
};

bool is_space(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}
bool is_digit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}
bool is_word_start(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool is_word(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Splits a .idl file into tokens, passing over white space, comments and
// preprocessor lines.
class Lexer {
  public:
    // Keeps a reference to the text, which must outlive the lexer; in parse it is the caller's
    // string.
    explicit Lexer(const std::string& s) : s_(s) {}

    std::vector<Token> tokens() {
        std::vector<Token> out;
        // The loop ends only after trailing blanks are skipped, so a file of only comments gives
        // no tokens but the End one.
        for (skip_blanks(); i_ < s_.size(); skip_blanks()) out.push_back(next());
        // The End token is always last, and the parser's peek and next rely on it to stop there.
        out.push_back({Kind::End, "", line_});
        return out;
    }

  private:
    // Past the end it answers '\0', so one character of lookahead never reads outside the text.
    char at(std::size_t k) const { return k < s_.size() ? s_[k] : '\0'; }
    bool starts(const char* text) const { return s_.compare(i_, 2, text) == 0; }
    // A '#' counts as a preprocessor line only when nothing but spaces and tabs come before it on
    // its line.
    bool at_line_start() const {
        std::size_t p = i_;
        while (p > 0 && (s_[p - 1] == ' ' || s_[p - 1] == '\t')) --p;
        return p == 0 || s_[p - 1] == '\n';
    }

    void skip_blanks() {
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == '\n') {
                ++line_, ++i_;
            } else if (is_space(c)) {
                ++i_;
            } else if ((c == '#' && at_line_start()) || starts("//")) {
                while (i_ < s_.size() && s_[i_] != '\n') ++i_;
            } else if (starts("/*")) {
                skip_block_comment();
            } else {
                return;
            }
        }
    }

    void skip_block_comment() {
        const std::size_t end = s_.find("*/", i_ + 2);
        // The reported line is the one where the unclosed comment began, since no newlines have
        // been counted yet.
        if (end == std::string::npos) throw Failure(line_, "comment not closed");
        // Newlines inside the comment are still counted so later tokens keep their true lines.
        for (std::size_t k = i_; k < end; ++k) line_ += s_[k] == '\n';
        i_ = end + 2;
    }

    Token next() {
        const char c = s_[i_];
        if (c == '"') return string_literal();
        if (is_word_start(c)) return run(Kind::Identifier, is_word);
        // A '-' starts a number only when a digit follows, as in -1; otherwise it is punctuation.
        if (is_digit(c) || (c == '-' && is_digit(at(i_ + 1)))) return number();
        ++i_;
        // Every other character is a one-character token, so "::" comes out as two.
        return {Kind::Punct, std::string(1, c), line_};
    }

    template <class Part>
    Token run(Kind kind, Part part) {
        const std::size_t start = i_++;
        while (i_ < s_.size() && part(s_[i_])) ++i_;
        return {kind, s_.substr(start, i_ - start), line_};
    }

    // Numbers, hex numbers and the dotted and dashed parts of GUIDs and versions.
    Token number() {
        // A '-' continues the number only when a hex digit follows it, so a GUID such as
        // 1234abcd-0000-0000 stays one token, while 5-x stops after the 5; '.' keeps a version
        // like 1.0 whole.
        return run(Kind::Number, [this](char c) {
            return is_word(c) || c == '.' ||
                   (c == '-' && std::isxdigit(static_cast<unsigned char>(at(i_ + 1))));
        });
    }

    Token string_literal() {
        std::string text;
        for (++i_; i_ < s_.size() && s_[i_] != '"'; ++i_) {
            // A string must close on the line it opened on.
            if (s_[i_] == '\n') throw Failure(line_, "string not closed on its line");
            if (s_[i_] == '\\' && i_ + 1 < s_.size()) {
                const char e = s_[++i_];
                text.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
            } else {
                text.push_back(s_[i_]);
            }
        }
        if (i_ >= s_.size()) throw Failure(line_, "string not closed");
        ++i_;
        return {Kind::String, std::move(text), line_};
    }

    const std::string& s_;
    std::size_t i_ = 0;
    int line_ = 1;
};

class Parser {
  public:
    explicit Parser(std::vector<Token> tokens) : t_(std::move(tokens)) {}

    File file() {
        File f;
        while (peek().kind != Kind::End) top_level(f, nullptr);
        return f;
    }

  private:
    const Token& peek(std::size_t ahead = 0) const {
        // Lookahead past the end lands on the End token; the lexer always supplies at least that
        // one.
        return t_[std::min(at_ + ahead, t_.size() - 1)];
    }
    const Token& next() {
        const Token& tok = peek();
        // The cursor never moves past End, so repeated reads at the end keep returning it.
        if (at_ < t_.size() - 1) ++at_;
        return tok;
    }
    bool accept(const std::string& text) {
        // A string literal never matches punctuation or a keyword even with the same text, and End
        // never matches, though its text is empty.
        if (peek().kind == Kind::End || peek().text != text || peek().kind == Kind::String)
            return false;
        ++at_;
        return true;
    }
    void expect(const std::string& text) {
        if (!accept(text)) fail("expected '" + text + "' but found '" + peek().text + "'");
    }
    [[noreturn]] void fail(const std::string& message) const {
        throw Failure(peek().line, message);
    }
    std::string identifier() {
        if (peek().kind != Kind::Identifier)
            fail("expected a name but found '" + peek().text + "'");
        return next().text;
    }

    // Everything between balanced parentheses, as tokens separated by commas.
    std::vector<std::string> arguments() {
        std::vector<std::string> args;
        std::string current;
        int depth = 1;
        while (true) {
            const Token& tok = next();
            if (tok.kind == Kind::End) fail("unbalanced parentheses");
            if (tok.kind == Kind::Punct && tok.text == "(") ++depth;
            if (tok.kind == Kind::Punct && tok.text == ")" && --depth == 0) break;
            if (tok.kind == Kind::Punct && tok.text == "," && depth == 1) {
                args.push_back(current);
                current.clear();
                continue;
            }
            current += tok.text;
        }
        // Empty parentheses give no arguments at all, while (a,) gives "a" and an empty one.
        if (!current.empty() || !args.empty()) args.push_back(current);
        return args;
    }

    Attributes attributes() {
        Attributes attrs;
        // No opening bracket means no attributes; the empty list is returned without consuming
        // anything.
        if (!accept("[")) return attrs;
        while (true) {
            Attribute a;
            a.line = peek().line;
            a.name = identifier();
            if (accept("(")) a.args = arguments();
            attrs.push_back(std::move(a));
            if (accept("]")) return attrs;
            expect(",");
        }
    }

    TypeName type_name() {
        TypeName t;
        // A leading const is dropped; TypeName keeps no trace of it.
        accept("const");
        t.base = identifier();
        // unsigned joins the next word into one base, as in "unsigned short".
        if (t.base == "unsigned") t.base += " " + identifier();
        while (accept("*")) ++t.pointers;
        return t;
    }

    // library is null outside a library block; inside it, each type declared is also recorded in
    // the block's order.
    void top_level(File& f, LibraryDecl* library) {
        if (accept(";")) return;
        if (peek().text == "import" || peek().text == "importlib") {
            next();
            // An import may be written with or without parentheses; a plain list of strings
            // separated by commas is passed over.
            if (accept("(")) arguments();
            while (peek().kind == Kind::String || peek().text == ",") next();
            expect(";");
            return;
        }
        if (peek().text == "cpp_quote") {
            next();
            expect("(");
            // Each argument of cpp_quote becomes one header text, in the order given.
            for (std::string& text : arguments()) f.quotes.push_back(std::move(text));
            return;
        }
        Attributes attrs = attributes();
        const int line = peek().line;
        const std::string keyword = identifier();
        if (keyword == "interface") {
            interface_decl(f, library, std::move(attrs), line);
        } else if (keyword == "typedef") {
            Attributes more = attributes();
            // Attributes written after typedef join those written before it.
            attrs.insert(attrs.end(), more.begin(), more.end());
            enum_decl(f, library, std::move(attrs), line);
        } else if (keyword == "coclass") {
            coclass_decl(f, library, std::move(attrs), line);
        } else if (keyword == "library") {
            if (library) fail("a library inside a library");
            if (f.library) fail("a second library");
            // The braced members are evaluated in order, so the library's name is read after its
            // attributes.
            LibraryDecl lib{std::move(attrs), identifier(), {}, line};
            expect("{");
            while (!accept("}")) {
                if (peek().kind == Kind::End) fail("library block not closed");
                top_level(f, &lib);
            }
            accept(";");
            // The library is stored only once its block has closed, which is why the check above
            // for a second library does not fire on the block's own contents.
            f.library = std::move(lib);
        } else {
            // The reported line is the keyword's, taken before it was read.
            throw Failure(line, "unexpected '" + keyword + "'");
        }
    }

    void interface_decl(File& f, LibraryDecl* library, Attributes attrs, int line) {
        InterfaceDecl i{std::move(attrs), identifier(), "", {}, line};
        // Even a forward reference is recorded in the library's order, before its body is read.
        if (library) library->order.push_back(i.name);
        if (accept(";")) return;  // a reference to an interface defined elsewhere
        expect(":");
        i.base = identifier();
        expect("{");
        while (!accept("}")) {
            MethodDecl m;
            m.attrs = attributes();
            m.line = peek().line;
            m.result = type_name();
            m.name = identifier();
            expect("(");
            // Both () and (void) mean no parameters.
            if (!(peek().text == "void" && peek(1).text == ")") && peek().text != ")") {
                do {
                    ParamDecl p;
                    p.line = peek().line;
                    p.attrs = attributes();
                    p.type = type_name();
                    // A parameter's name is optional; without one only its type is kept.
                    if (peek().kind == Kind::Identifier) p.name = identifier();
                    m.params.push_back(std::move(p));
                } while (accept(","));
            } else {
                accept("void");
            }
            expect(")");
            expect(";");
            i.methods.push_back(std::move(m));
        }
        accept(";");
        f.interfaces.push_back(std::move(i));
    }

    void enum_decl(File& f, LibraryDecl* library, Attributes attrs, int line) {
        if (identifier() != "enum") fail("only enumerations may be declared with typedef");
        // The tag after enum is read and dropped.
        if (peek().kind == Kind::Identifier) next();  // the tag; the typedef name is the type's
        EnumDecl e{std::move(attrs), "", {}, line};
        expect("{");
        while (!accept("}")) {
            std::string name = identifier();
            std::optional<std::int64_t> value;
            if (accept("=")) {
                const Token& tok = next();
                if (tok.kind != Kind::Number) fail("an enumeration value must be a number");
                try {
                    // Base 0 lets the text choose its base: 0x10 reads as 16, 010 as 8. A value
                    // out of range for 64 bits throws and is reported below.
                    value = std::stoll(tok.text, nullptr, 0);
                } catch (const std::exception&) {
                    fail("'" + tok.text + "' is not a number");
                }
            }
            // A value written without = is kept empty, left for the library builder to number.
            e.values.emplace_back(std::move(name), value);
            // A trailing comma is allowed: after it the loop ends on the closing brace.
            if (!accept(",")) {
                expect("}");
                break;
            }
        }
        e.name = identifier();
        expect(";");
        // Unlike an interface, an enumeration enters the library's order only after its body,
        // because its name follows the body.
        if (library) library->order.push_back(e.name);
        f.enums.push_back(std::move(e));
    }

    void coclass_decl(File& f, LibraryDecl* library, Attributes attrs, int line) {
        CoclassDecl c{std::move(attrs), identifier(), {}, line};
        expect("{");
        while (!accept("}")) {
            Attributes member = attributes();
            if (identifier() != "interface") fail("a coclass lists interfaces");
            // Each listed interface keeps its own attributes with its name.
            c.interfaces.emplace_back(std::move(member), identifier());
            expect(";");
        }
        accept(";");
        if (library) library->order.push_back(c.name);
        f.coclasses.push_back(std::move(c));
    }

    std::vector<Token> t_;
    std::size_t at_ = 0;
};

}  // namespace

// out is assigned only on success; on failure it keeps its earlier contents and error holds the
// first problem's line and message.
bool parse(const std::string& text, File& out, Error& error) {
    try {
        out = Parser(Lexer(text).tokens()).file();
        return true;
    } catch (const Failure& f) {
        error = {f.line, f.what()};
        return false;
    }
}

}  // namespace qv::idl
