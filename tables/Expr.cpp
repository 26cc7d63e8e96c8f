#include "tables/Expr.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "tables/FieldCodec.h"
#include "tables/Table.h"

namespace tables {

enum class Op {
    Field, ConstC, ConstN, ConstL, Concat, ConcatTrim, Add, Sub, Mul, Div, Neg, Cmp, And, Or,
    Not, Upper, Lower, Trim, LTrim, AllTrim, Str, Val, Dtos, Dtoc, Left, Right, Substr, PadL,
    PadR, Space, Replicate, Iif, Deleted, Abs, Int, Round, Len
};

struct ExprNode {
    Op op = Op::ConstC;
    char type = 'C';
    int width = 0;
    int depth = 1;             // levels of the tree below and including this node
    long long cost = 0;        // bytes of text one evaluation makes at most, children included
    std::string text;          // ConstC; comparison operator for Cmp
    double num = 0;            // ConstN
    const Field* field = nullptr;
    int a = 0, b = 0;          // numeric constant arguments (STR len/dec, LEFT n, ...)
    std::vector<std::unique_ptr<ExprNode>> kids;
};

namespace {

std::string upperAscii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

// ---- evaluation ------------------------------------------------------------------------

void evalC(const ExprNode& n, const char* rec, std::string& out);
double evalN(const ExprNode& n, const char* rec);
bool evalL(const ExprNode& n, const char* rec);

std::string textOf(const ExprNode& n, const char* rec) {
    std::string s;
    evalC(n, rec, s);
    return s;
}

void rtrimFrom(std::string& out, size_t from) {
    size_t e = out.size();
    while (e > from && (out[e - 1] == ' ' || out[e - 1] == '\0')) --e;
    out.resize(e);
}

void evalC(const ExprNode& n, const char* rec, std::string& out) {
    switch (n.op) {
    case Op::Field: {
        const Field& f = *n.field;
        if (f.type() == 'C' || f.type() == 'D') {
            out.append(rec + f.offset(), static_cast<size_t>(f.len()));
        } else {
            out += f.textIn(rec);
        }
        return;
    }
    case Op::ConstC:
        out += n.text;
        return;
    case Op::Concat:
        for (auto& k : n.kids) evalC(*k, rec, out);
        return;
    case Op::ConcatTrim: {
        size_t from = out.size();
        evalC(*n.kids[0], rec, out);
        size_t full = out.size() - from;
        rtrimFrom(out, from);
        size_t blanks = full - (out.size() - from);
        evalC(*n.kids[1], rec, out);
        out.append(blanks, ' ');
        return;
    }
    case Op::Upper:
    case Op::Lower: {
        size_t from = out.size();
        evalC(*n.kids[0], rec, out);
        for (size_t i = from; i < out.size(); ++i) {
            char& c = out[i];
            if (n.op == Op::Upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
            if (n.op == Op::Lower && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        }
        return;
    }
    case Op::Trim: {
        size_t from = out.size();
        evalC(*n.kids[0], rec, out);
        rtrimFrom(out, from);
        return;
    }
    case Op::LTrim:
    case Op::AllTrim: {
        std::string s = textOf(*n.kids[0], rec);
        size_t b = s.find_first_not_of(' ');
        if (b == std::string::npos) b = s.size();
        size_t e = s.size();
        if (n.op == Op::AllTrim)
            while (e > b && s[e - 1] == ' ') --e;
        out.append(s, b, e - b);
        return;
    }
    case Op::Str: {
        double v = evalN(*n.kids[0], rec);
        char buf[256];
        int len = std::min(n.a, 255);
        codec::formatNumber(v, len, n.b, buf);
        out.append(buf, static_cast<size_t>(len));
        return;
    }
    case Op::Dtos: {
        std::string s = textOf(*n.kids[0], rec);
        s.resize(8, ' ');
        out += s;
        return;
    }
    case Op::Dtoc: {
        std::string s = textOf(*n.kids[0], rec);
        s.resize(8, ' ');
        if (s == "        ") {
            out += "  /  /  ";
        } else {
            out += s.substr(4, 2) + "/" + s.substr(6, 2) + "/" + s.substr(2, 2);
        }
        return;
    }
    case Op::Left:
    case Op::Right:
    case Op::Substr: {
        std::string s = textOf(*n.kids[0], rec);
        size_t start = 0, count = s.size();
        if (n.op == Op::Left) {
            count = static_cast<size_t>(std::max(0, n.a));
        } else if (n.op == Op::Right) {
            size_t k = static_cast<size_t>(std::max(0, n.a));
            start = s.size() > k ? s.size() - k : 0;
        } else {
            start = n.a > 1 ? static_cast<size_t>(n.a - 1) : 0;
            count = n.b >= 0 ? static_cast<size_t>(n.b) : std::string::npos;
        }
        if (start < s.size()) out.append(s, start, count);
        return;
    }
    case Op::PadL:
    case Op::PadR: {
        std::string s = textOf(*n.kids[0], rec);
        size_t w = static_cast<size_t>(std::max(0, n.a));
        char fill = n.text.empty() ? ' ' : n.text[0];
        if (s.size() >= w) {
            out.append(s, 0, w);
        } else if (n.op == Op::PadL) {
            out.append(w - s.size(), fill);
            out += s;
        } else {
            out += s;
            out.append(w - s.size(), fill);
        }
        return;
    }
    case Op::Space:
        out.append(static_cast<size_t>(std::max(0, n.a)), ' ');
        return;
    case Op::Replicate: {
        std::string s = textOf(*n.kids[0], rec);
        for (int i = 0; i < n.a; ++i) out += s;
        return;
    }
    case Op::Iif:
        evalC(evalL(*n.kids[0], rec) ? *n.kids[1] : *n.kids[2], rec, out);
        return;
    default:
        if (n.type == 'N') {
            out += codec::numberText(evalN(n, rec), 2);
        } else if (n.type == 'L') {
            out += evalL(n, rec) ? 'T' : 'F';
        }
        return;
    }
}

double evalN(const ExprNode& n, const char* rec) {
    switch (n.op) {
    case Op::Field:
        return n.field->numberIn(rec);   // dates as Julian day numbers
    case Op::ConstN:
        return n.num;
    case Op::Add:
        return evalN(*n.kids[0], rec) + evalN(*n.kids[1], rec);
    case Op::Sub:
        return evalN(*n.kids[0], rec) - evalN(*n.kids[1], rec);
    case Op::Mul:
        return evalN(*n.kids[0], rec) * evalN(*n.kids[1], rec);
    case Op::Div: {
        double d = evalN(*n.kids[1], rec);
        return d == 0 ? 0 : evalN(*n.kids[0], rec) / d;
    }
    case Op::Neg:
        return -evalN(*n.kids[0], rec);
    case Op::Val: {
        // A character field is read where it stands (index builds evaluate VAL once a record).
        const ExprNode& of = *n.kids[0];
        std::string text;
        std::string_view s;
        if (of.op == Op::Field && (of.field->type() == 'C' || of.field->type() == 'D')) {
            s = std::string_view(rec + of.field->offset(), static_cast<size_t>(of.field->len()));
        } else {
            text = textOf(of, rec);
            s = text;
        }
        // VAL reads the leading number of the text and ignores what follows.
        size_t i = 0;
        while (i < s.size() && s[i] == ' ') ++i;
        size_t j = i;
        if (j < s.size() && (s[j] == '-' || s[j] == '+')) ++j;
        bool point = false;
        while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || (s[j] == '.' && !point))) {
            if (s[j] == '.') point = true;
            ++j;
        }
        return codec::parseNumber(s.data() + i, static_cast<int>(j - i));
    }
    case Op::Abs:
        return std::fabs(evalN(*n.kids[0], rec));
    case Op::Int:
        return std::trunc(evalN(*n.kids[0], rec));
    case Op::Round: {
        double f = std::pow(10.0, n.a);
        return std::round(evalN(*n.kids[0], rec) * f) / f;
    }
    case Op::Len: {
        return static_cast<double>(textOf(*n.kids[0], rec).size());
    }
    case Op::Iif:
        return evalN(evalL(*n.kids[0], rec) ? *n.kids[1] : *n.kids[2], rec);
    default:
        if (n.type == 'D') {
            std::string s = textOf(n, rec);
            s.resize(8, ' ');
            return julianOfDate(s.c_str());
        }
        return 0;
    }
}

int compareText(const std::string& l, const std::string& r, bool exactLen) {
    size_t n = exactLen ? std::max(l.size(), r.size()) : r.size();
    for (size_t i = 0; i < n; ++i) {
        unsigned char a = i < l.size() ? static_cast<unsigned char>(l[i]) : ' ';
        unsigned char b = i < r.size() ? static_cast<unsigned char>(r[i]) : ' ';
        if (a != b) return a < b ? -1 : 1;
    }
    return 0;
}

bool evalL(const ExprNode& n, const char* rec) {
    switch (n.op) {
    case Op::Field: {
        char c = rec[n.field->offset()];
        return c == 'T' || c == 't' || c == 'Y' || c == 'y';
    }
    case Op::ConstL:
        return n.num != 0;
    case Op::And:
        return evalL(*n.kids[0], rec) && evalL(*n.kids[1], rec);
    case Op::Or:
        return evalL(*n.kids[0], rec) || evalL(*n.kids[1], rec);
    case Op::Not:
        return !evalL(*n.kids[0], rec);
    case Op::Deleted:
        return rec[0] == '*';
    case Op::Iif:
        return evalL(evalL(*n.kids[0], rec) ? *n.kids[1] : *n.kids[2], rec);
    case Op::Cmp: {
        const ExprNode& l = *n.kids[0];
        const ExprNode& r = *n.kids[1];
        int c = 0;
        if (n.text == "$") {
            std::string a = textOf(l, rec), b = textOf(r, rec);
            if (a.empty()) return true;
            // memmem runs in linear time whatever the texts; a plain search may not.
            return ::memmem(b.data(), b.size(), a.data(), a.size()) != nullptr;
        }
        if (l.type == 'N' || (l.type == 'D' && r.type == 'N')) {
            double a = evalN(l, rec), b = evalN(r, rec);
            c = a < b ? -1 : (a > b ? 1 : 0);
        } else if (l.type == 'L') {
            bool a = evalL(l, rec), b = evalL(r, rec);
            c = a == b ? 0 : (a ? 1 : -1);
        } else {
            std::string a = textOf(l, rec), b = textOf(r, rec);
            if (n.text == "==") {
                rtrimFrom(a, 0);
                rtrimFrom(b, 0);
                return a == b;
            }
            c = compareText(a, b, n.text != "=" && n.text != "<>" && n.text != "#" && n.text != "!=");
        }
        const std::string& o = n.text;
        if (o == "=" || o == "==") return c == 0;
        if (o == "<>" || o == "#" || o == "!=") return c != 0;
        if (o == "<") return c < 0;
        if (o == "<=") return c <= 0;
        if (o == ">") return c > 0;
        if (o == ">=") return c >= 0;
        return false;
    }
    default:
        return false;
    }
}

// ---- parsing ---------------------------------------------------------------------------

// Limits that keep a damaged or hostile expression (from an index file) from exhausting the
// stack, memory or time: nesting of the text and of the tree, the width of a character value,
// and the text one evaluation makes in all its nodes.
constexpr int kMaxDepth = 200;
constexpr int kMaxWidth = 65535;
constexpr long long kMaxCost = 1 << 20;

class Parser {
public:
    Parser(const std::string& s, Table& t) : s_(s), t_(t) {}

    std::unique_ptr<ExprNode> parseAll(std::string& error) {
        auto n = parseOr();
        skipBlanks();
        if (n && pos_ < s_.size() && error_.empty()) error_ = "unexpected text at \"" + s_.substr(pos_) + "\"";
        if (!error_.empty()) {
            error = error_;
            return nullptr;
        }
        return n;
    }

private:
    using P = std::unique_ptr<ExprNode>;

    void skipBlanks() {
        while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    }
    bool peekWord(const char* w) {
        skipBlanks();
        size_t n = std::strlen(w);
        if (pos_ + n > s_.size()) return false;
        for (size_t i = 0; i < n; ++i)
            if (std::toupper(static_cast<unsigned char>(s_[pos_ + i])) != w[i]) return false;
        return true;
    }
    bool eat(const char* w) {
        if (!peekWord(w)) return false;
        pos_ += std::strlen(w);
        return true;
    }
    P fail(const std::string& why) {
        if (error_.empty()) error_ = why;
        return nullptr;
    }
    // Counts the parser's own nesting (brackets, arguments, signs, .NOT.).
    struct Nest {
        explicit Nest(Parser& p) : p_(p) { ++p_.nesting_; }
        ~Nest() { --p_.nesting_; }
        bool tooDeep() const { return p_.nesting_ > kMaxDepth; }
        Parser& p_;
    };
    // A node as made: its depth from its children, and both limits checked.
    P checked(P n) {
        if (!n) return nullptr;
        n->cost = std::max(n->width, 8);
        for (auto& k : n->kids) {
            n->depth = std::max(n->depth, k->depth + 1);
            n->cost += k->cost;
        }
        if (n->depth > kMaxDepth) return fail("expression nested too deeply");
        if (n->width > kMaxWidth) return fail("text value too long");
        if (n->cost > kMaxCost) return fail("expression too costly to evaluate");
        return n;
    }
    static P make(Op op, char type, int width) {
        auto n = std::make_unique<ExprNode>();
        n->op = op;
        n->type = type;
        n->width = width;
        n->cost = std::max(width, 8);
        return n;
    }
    P binary(Op op, char type, int width, P l, P r) {
        auto n = make(op, type, width);
        n->kids.push_back(std::move(l));
        n->kids.push_back(std::move(r));
        return checked(std::move(n));
    }

    P parseOr() {
        Nest nest(*this);
        if (nest.tooDeep()) return fail("expression nested too deeply");
        P l = parseAnd();
        while (l && (eat(".OR."))) {
            P r = parseAnd();
            if (!r) return nullptr;
            if (l->type != 'L' || r->type != 'L') return fail(".OR. needs logical operands");
            l = binary(Op::Or, 'L', 1, std::move(l), std::move(r));
        }
        return l;
    }
    P parseAnd() {
        P l = parseNot();
        while (l && (eat(".AND."))) {
            P r = parseNot();
            if (!r) return nullptr;
            if (l->type != 'L' || r->type != 'L') return fail(".AND. needs logical operands");
            l = binary(Op::And, 'L', 1, std::move(l), std::move(r));
        }
        return l;
    }
    P parseNot() {
        skipBlanks();
        if (eat(".NOT.") || (peekWord("!") && !peekWord("!=") && eat("!"))) {
            Nest nest(*this);
            if (nest.tooDeep()) return fail("expression nested too deeply");
            P k = parseNot();
            if (!k) return nullptr;
            if (k->type != 'L') return fail(".NOT. needs a logical operand");
            auto n = make(Op::Not, 'L', 1);
            n->kids.push_back(std::move(k));
            return checked(std::move(n));
        }
        return parseCmp();
    }
    P parseCmp() {
        P l = parseAdd();
        if (!l) return nullptr;
        static const char* ops[] = {"==", "<>", "!=", "<=", ">=", "=", "#", "<", ">", "$"};
        for (const char* o : ops) {
            if (eat(o)) {
                P r = parseAdd();
                if (!r) return nullptr;
                bool numeric = (l->type == 'N' || l->type == 'D') && (r->type == 'N' || r->type == 'D');
                bool text = (l->type == 'C' || l->type == 'D') && (r->type == 'C' || r->type == 'D');
                if (!numeric && !text && !(l->type == 'L' && r->type == 'L'))
                    return fail(std::string("operands of ") + o + " do not match");
                auto n = binary(Op::Cmp, 'L', 1, std::move(l), std::move(r));
                if (!n) return nullptr;
                n->text = o;
                return n;
            }
        }
        return l;
    }
    P parseAdd() {
        P l = parseMul();
        while (l) {
            bool plus = eat("+");
            if (!plus && !(peekWord("-") && !peekWord("->") && eat("-"))) break;
            P r = parseMul();
            if (!r) return nullptr;
            if (l->type == 'C' && r->type == 'C') {
                int w = l->width + r->width;
                l = binary(plus ? Op::Concat : Op::ConcatTrim, 'C', w, std::move(l), std::move(r));
            } else if (l->type == 'N' && r->type == 'N') {
                l = binary(plus ? Op::Add : Op::Sub, 'N', 8, std::move(l), std::move(r));
            } else {
                return fail("operands of + or - do not match");
            }
        }
        return l;
    }
    P parseMul() {
        P l = parseUnary();
        while (l) {
            Op op;
            if (eat("*")) op = Op::Mul;
            else if (eat("/")) op = Op::Div;
            else break;
            P r = parseUnary();
            if (!r) return nullptr;
            if (l->type != 'N' || r->type != 'N') return fail("* and / need numbers");
            l = binary(op, 'N', 8, std::move(l), std::move(r));
        }
        return l;
    }
    P parseUnary() {
        skipBlanks();
        Nest nest(*this);
        if (nest.tooDeep()) return fail("expression nested too deeply");
        if (eat("-")) {
            P k = parseUnary();
            if (!k) return nullptr;
            if (k->type != 'N') return fail("- needs a number");
            auto n = make(Op::Neg, 'N', 8);
            n->kids.push_back(std::move(k));
            return checked(std::move(n));
        }
        if (eat("+")) return parseUnary();
        return parsePrimary();
    }

    // A constant count or width; kept within what a key or field can hold.
    bool constInt(const ExprNode& n, int& v) {
        if (n.op != Op::ConstN) return false;
        v = static_cast<int>(std::clamp(n.num, -4096.0, 4096.0));
        return true;
    }

    P parseFunction(const std::string& name) {
        std::vector<P> args;
        skipBlanks();
        if (!eat(")")) {
            for (;;) {
                P a = parseOr();
                if (!a) return nullptr;
                args.push_back(std::move(a));
                if (eat(",")) continue;
                if (eat(")")) break;
                return fail("missing ) after the arguments of " + name);
            }
        }
        auto need = [&](size_t lo, size_t hi) { return args.size() >= lo && args.size() <= hi; };
        auto type = [&](size_t i) { return args[i]->type; };
        P n;
        int k = 0, k2 = 0;
        if ((name == "UPPER" || name == "LOWER") && need(1, 1) && type(0) == 'C') {
            n = make(name == "UPPER" ? Op::Upper : Op::Lower, 'C', args[0]->width);
        } else if ((name == "TRIM" || name == "RTRIM") && need(1, 1) && type(0) == 'C') {
            n = make(Op::Trim, 'C', args[0]->width);
        } else if (name == "LTRIM" && need(1, 1) && type(0) == 'C') {
            n = make(Op::LTrim, 'C', args[0]->width);
        } else if (name == "ALLTRIM" && need(1, 1) && type(0) == 'C') {
            n = make(Op::AllTrim, 'C', args[0]->width);
        } else if (name == "STR" && need(1, 3) && type(0) == 'N') {
            int len = 10, dec = 0;
            if (args.size() >= 2 && !constInt(*args[1], len)) return fail("STR length must be a number");
            if (args.size() == 3 && !constInt(*args[2], dec)) return fail("STR decimals must be a number");
            if (len < 1 || len > 255) return fail("STR length out of range");
            if (dec < 0 || dec >= len) dec = 0;
            n = make(Op::Str, 'C', len);
            n->a = len;
            n->b = dec;
            args.resize(1);
        } else if (name == "VAL" && need(1, 1) && type(0) == 'C') {
            n = make(Op::Val, 'N', 8);
        } else if (name == "DTOS" && need(1, 1) && type(0) == 'D') {
            n = make(Op::Dtos, 'C', 8);
        } else if (name == "DTOC" && need(1, 2) && type(0) == 'D') {
            n = make(Op::Dtoc, 'C', 8);
            args.resize(1);
        } else if ((name == "LEFT" || name == "RIGHT") && need(2, 2) && type(0) == 'C' && constInt(*args[1], k)) {
            n = make(name == "LEFT" ? Op::Left : Op::Right, 'C', std::max(0, k));
            n->a = k;
            args.resize(1);
        } else if ((name == "SUBSTR") && need(2, 3) && type(0) == 'C' && constInt(*args[1], k)) {
            k2 = -1;
            if (args.size() == 3 && !constInt(*args[2], k2)) return fail("SUBSTR length must be a number");
            int w = k2 >= 0 ? k2 : std::max(0, args[0]->width - std::max(0, k - 1));
            n = make(Op::Substr, 'C', w);
            n->a = k;
            n->b = k2;
            args.resize(1);
        } else if ((name == "PADL" || name == "PADR") && need(2, 3) && type(0) == 'C' && constInt(*args[1], k)) {
            n = make(name == "PADL" ? Op::PadL : Op::PadR, 'C', std::max(0, k));
            n->a = k;
            if (args.size() == 3) {
                if (args[2]->op != Op::ConstC) return fail(name + " fill must be a text");
                n->text = args[2]->text;
            }
            args.resize(1);
        } else if (name == "SPACE" && need(1, 1) && constInt(*args[0], k)) {
            n = make(Op::Space, 'C', std::max(0, k));
            n->a = k;
            args.clear();
        } else if (name == "REPLICATE" && need(2, 2) && type(0) == 'C' && constInt(*args[1], k)) {
            const long long w = static_cast<long long>(args[0]->width) * std::max(0, k);
            if (w > kMaxWidth) return fail("text value too long");
            n = make(Op::Replicate, 'C', static_cast<int>(w));
            n->a = k;
            args.resize(1);
        } else if (name == "IIF" && need(3, 3) && type(0) == 'L' && type(1) == type(2)) {
            n = make(Op::Iif, type(1), std::max(args[1]->width, args[2]->width));
        } else if (name == "DELETED" && need(0, 0)) {
            n = make(Op::Deleted, 'L', 1);
        } else if ((name == "ABS" || name == "INT") && need(1, 1) && type(0) == 'N') {
            n = make(name == "ABS" ? Op::Abs : Op::Int, 'N', 8);
        } else if (name == "ROUND" && need(2, 2) && type(0) == 'N' && constInt(*args[1], k)) {
            n = make(Op::Round, 'N', 8);
            n->a = k;
            args.resize(1);
        } else if (name == "LEN" && need(1, 1) && type(0) == 'C') {
            n = make(Op::Len, 'N', 8);
        } else {
            return fail("unknown function or wrong arguments: " + name + "()");
        }
        n->kids = std::move(args);
        return checked(std::move(n));
    }

    P parsePrimary() {
        skipBlanks();
        if (pos_ >= s_.size()) return fail("expression ends too early");
        char c = s_[pos_];
        if (c == '(') {
            ++pos_;
            P n = parseOr();
            if (!n) return nullptr;
            if (!eat(")")) return fail("missing )");
            return n;
        }
        if (c == '"' || c == '\'' || c == '[') {
            char close = c == '[' ? ']' : c;
            size_t e = s_.find(close, pos_ + 1);
            if (e == std::string::npos) return fail("unterminated text");
            if (e - pos_ - 1 > static_cast<size_t>(kMaxWidth)) return fail("text value too long");
            auto n = make(Op::ConstC, 'C', static_cast<int>(e - pos_ - 1));
            n->text = s_.substr(pos_ + 1, e - pos_ - 1);
            pos_ = e + 1;
            return n;
        }
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
            if (eat(".T.") || eat(".Y.")) {
                auto n = make(Op::ConstL, 'L', 1);
                n->num = 1;
                return n;
            }
            if (eat(".F.") || eat(".N.")) return make(Op::ConstL, 'L', 1);
            size_t e = pos_;
            while (e < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[e])) || s_[e] == '.')) ++e;
            auto n = make(Op::ConstN, 'N', 8);
            n->num = codec::parseNumber(s_.data() + pos_, static_cast<int>(e - pos_));
            pos_ = e;
            return n;
        }
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            size_t e = pos_;
            while (e < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[e])) || s_[e] == '_')) ++e;
            std::string word = upperAscii(s_.substr(pos_, e - pos_));
            pos_ = e;
            if (eat("->")) {  // alias->field: the alias is this table
                skipBlanks();
                size_t f = pos_;
                while (f < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[f])) || s_[f] == '_')) ++f;
                word = upperAscii(s_.substr(pos_, f - pos_));
                pos_ = f;
                return fieldNode(word);
            }
            if (eat("(")) return parseFunction(word);
            return fieldNode(word);
        }
        return fail(std::string("unexpected character '") + c + "'");
    }

    P fieldNode(const std::string& name) {
        Field* f = t_.field(name);
        if (!f) return fail("unknown field " + name);
        char type;
        switch (f->type()) {
        case 'C': type = 'C'; break;
        case 'D': type = 'D'; break;
        case 'L': type = 'L'; break;
        case 'N': case 'F': case 'I': case 'B': case 'Y': case 'O': type = 'N'; break;
        default: return fail("field " + name + " cannot be used in an expression");
        }
        auto n = make(Op::Field, type, type == 'C' || type == 'D' ? f->len() : 8);
        n->field = f;
        return n;
    }

    const std::string& s_;
    Table& t_;
    size_t pos_ = 0;
    int nesting_ = 0;
    std::string error_;
};

}  // namespace

Expr::~Expr() = default;

std::unique_ptr<Expr> Expr::compile(const std::string& text, Table& table, std::string& error) {
    Parser p(text, table);
    auto root = p.parseAll(error);
    if (!root) return nullptr;
    std::unique_ptr<Expr> e(new Expr());
    e->text_ = text;
    e->root_ = std::move(root);
    return e;
}

char Expr::type() const { return root_->type; }
int Expr::width() const { return root_->type == 'D' ? 8 : root_->width; }
void Expr::evalText(const char* rec, std::string& out) const { evalC(*root_, rec, out); }
double Expr::evalNumber(const char* rec) const { return evalN(*root_, rec); }
bool Expr::evalLogical(const char* rec) const { return evalL(*root_, rec); }

double julianOfDate(const char* s) {
    int v[3] = {0, 0, 0};
    const int widths[3] = {4, 2, 2};
    const char* p = s;
    for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < widths[k]; ++i, ++p) {
            if (*p < '0' || *p > '9') return 0;
            v[k] = v[k] * 10 + (*p - '0');
        }
    }
    int y = v[0], m = v[1], d = v[2];
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12 || d < 1) return 0;
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (d > days[m - 1] + (m == 2 && leap ? 1 : 0)) return 0;  // no such day (30 February)
    // Gregorian calendar date to Julian day number.
    int a = (14 - m) / 12;
    int yy = y + 4800 - a;
    int mm = m + 12 * a - 3;
    long jd = d + (153 * mm + 2) / 5 + 365L * yy + yy / 4 - yy / 100 + yy / 400 - 32045;
    return static_cast<double>(jd);
}

void dateOfJulian(double jdv, char* out) {
    if (!(jdv >= 1 && jdv < 1e9)) {  // also NaN and infinities
        std::memset(out, ' ', 8);
        return;
    }
    long jd = static_cast<long>(jdv);
    if (jd <= 0) {
        std::memset(out, ' ', 8);
        return;
    }
    long a = jd + 32044;
    long b = (4 * a + 3) / 146097;
    long c = a - 146097 * b / 4;
    long d = (4 * c + 3) / 1461;
    long e = c - 1461 * d / 4;
    long m = (5 * e + 2) / 153;
    long day = e - (153 * m + 2) / 5 + 1;
    long month = m + 3 - 12 * (m / 10);
    long year = 100 * b + d - 4800 + m / 10;
    if (year < 0 || year > 9999) {
        std::memset(out, ' ', 8);
        return;
    }
    long v[3] = {year, month, day};
    const int widths[3] = {4, 2, 2};
    char* p = out + 8;
    for (int k = 2; k >= 0; --k)
        for (int i = 0; i < widths[k]; ++i) {
            *--p = static_cast<char>('0' + v[k] % 10);
            v[k] /= 10;
        }
}

}  // namespace tables
