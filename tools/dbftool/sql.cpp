// dbftool sql and dbftool sqlite: a table moved into a real database, with typed columns,
// NULLs where dBase stores nothing, and one index per tag whose key the database can say.
//   sql     a psql script on standard output: one transaction, CREATE TABLE, COPY, CREATE INDEX
//   sqlite  straight into an SQLite database through its library, in one transaction
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <set>

#include "index/index_file.h"
#include "tools/dbftool/commands.h"
#include "tools/dbftool/values.h"

namespace dbftool {

namespace {

// Selects the SQL each part writes. ColumnOf picks bytea or blob, and double precision or real,
// from it. Padded and Function pick rpad/left/right/lpad or printf/substr. Prepare reads --schema
// and --text only for kPostgres.
enum class Dialect { kPostgres, kSqlite };

// Words either database reserves: a column of such a name is quoted.
const std::set<std::string> kReserved = {
    "all",    "analyse", "analyze", "and",     "any",      "array",   "as",         "asc",     "asymmetric",
    "both",   "case",    "cast",    "check",   "collate",  "column",  "constraint", "create",  "current_date",
    "current_role", "current_time", "current_timestamp", "current_user", "default", "deferrable", "desc",
    "distinct", "do",    "else",    "end",     "except",   "false",   "fetch",      "for",     "foreign",
    "from",   "grant",   "group",   "having",  "in",       "initially", "intersect", "into",   "lateral",
    "leading", "limit",  "localtime", "localtimestamp", "not", "null", "offset",    "on",      "only",
    "or",     "order",   "placing", "primary", "references", "returning", "select", "session_user", "some",
    "symmetric", "table", "then",   "to",      "trailing", "true",    "union",      "unique",  "user",
    "using",  "variadic", "when",   "where",   "window",   "with",    "index",      "key",     "values",
    "abort",  "action",  "add",     "after",   "alter",    "attach",  "autoincrement", "before", "begin",
    "between", "by",     "cascade", "conflict", "cross",   "database", "deferred",  "delete",  "detach",
    "drop",   "each",    "escape",  "exclusive", "exists", "explain", "fail",       "full",    "glob",
    "if",     "ignore",  "immediate", "indexed", "inner",  "insert",  "instead",    "is",      "isnull",
    "join",   "left",    "like",    "match",   "natural",  "no",      "notnull",    "of",      "outer",
    "plan",   "pragma",  "query",   "raise",   "recursive", "regexp", "reindex",    "release", "rename",
    "replace", "restrict", "right", "rollback", "row",     "savepoint", "set",      "temp",    "temporary",
    "transaction", "trigger", "update", "vacuum", "view",  "virtual", "without",    "date",    "time",
    "timestamp", "text", "boolean", "integer", "numeric"};

// A name as the database takes it: lower case, quoted unless plain and not reserved.
std::string Identifier(const std::string& name) {
  // The name is lowered before anything else, so ORDER and Order both become order. Because order
  // is in kReserved, it comes out as "order" in quotes.
  std::string lower;
  for (char c : name) lower += char(std::tolower(static_cast<unsigned char>(c)));
  // Plain means a letter or underscore first, then only letters, digits and underscores. An empty
  // name is never plain, so it comes out as "" in quotes.
  const bool plain = !lower.empty() && (std::isalpha(static_cast<unsigned char>(lower[0])) || lower[0] == '_') &&
                     std::all_of(lower.begin(), lower.end(), [](char c) {
                       return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
                     });
  if (plain && !kReserved.count(lower)) return lower;
  std::string quoted = "\"";
  // A double quote inside the name is doubled, as both databases read quoted identifiers. For
  // example, a"b becomes "a""b".
  for (char c : lower) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// Keeps the part after the last slash and cuts the last extension: /data/CUST.DBF gives CUST. With
// no slash, find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is kept. A name
// that starts with its only dot, such as .dbf, is kept whole.
std::string BaseName(const std::string& path) {
  std::string name = path.substr(path.find_last_of('/') + 1);
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// What a field becomes in the database.
struct Column {
  // Points into the dataset's field definitions, so a Column must not outlive the TableExport
  // whose dataset owns them.
  const TDbfFieldDef* def;
  std::string name;  // as an identifier
  std::string type;  // as declared
  // How a value is handed to the database. SqliteExport checks only kInteger, to bind a number as
  // a 64-bit integer.
  enum Bind : uint8_t { kText, kInteger, kReal, kBoolean, kBlob } bind;
};

// --text (char_as_text) makes C and V fields unbounded text instead of varchar of the field's
// width.
Column ColumnOf(const TDbfFieldDef& def, Dialect dialect, bool char_as_text) {
  const bool pg = dialect == Dialect::kPostgres;
  Column c{&def, Identifier(def.FieldName()), "", Column::kText};
  const int width = def.Size(), decimals = def.Precision();
  // FoxPro's B is a double (a blob elsewhere); its binary memos and varbinaries are bytes.
  const bool fox_double = def.NativeFieldType() == 'B' && def.FieldType() == db::ftFloat;
  const bool binary = (def.FoxFlags & dbf::fmt::kFoxFieldBinary) != 0;
  // The switch runs on a substitute letter: 'O' for a FoxPro B that holds a double, and 'W' for a
  // memo flagged binary. Every other field switches on its own native type.
  switch (fox_double ? 'O' : binary && def.NativeFieldType() == 'M' ? 'W' : def.NativeFieldType()) {
    case 'V': c.type = char_as_text ? "text" : "varchar(" + std::to_string(width) + ")"; break;
    case 'C': c.type = char_as_text ? "text" : "varchar(" + std::to_string(width) + ")"; break;
    case 'N':
    case 'F':
      if (decimals > 0) {
        // The dBase width counts the decimal point, so one is taken off. For N(10,2), max(9, 3)
        // gives numeric(9,2). The decimals + 1 floor keeps at least one digit before the point:
        // N(3,2) gives numeric(3,2).
        c.type = "numeric(" + std::to_string(std::max(width - 1, decimals + 1)) + "," + std::to_string(decimals) + ")";
        c.bind = Column::kReal;
      } else if (width <= 4) {
        c.type = "smallint", c.bind = Column::kInteger;
      } else if (width <= 9) {
        c.type = "integer", c.bind = Column::kInteger;
      } else if (width <= 18) {
        c.type = "bigint", c.bind = Column::kInteger;
      } else {
        c.type = "numeric(" + std::to_string(width) + ",0)";
        c.bind = Column::kReal;
      }
      break;
    case 'D': c.type = "date"; break;
    case 'L': c.type = "boolean", c.bind = Column::kBoolean; break;
    case 'M': c.type = "text"; break;
    case 'I':
    case '+': c.type = "integer", c.bind = Column::kInteger; break;
    // SQLite's real is its 8-byte float, so both dialects keep the full double.
    case 'O': c.type = pg ? "double precision" : "real", c.bind = Column::kReal; break;
    case '@':
    case 'T': c.type = "timestamp"; break;
    // Currency is stored with four decimals, hence a scale of 4.
    case 'Y': c.type = "numeric(19,4)", c.bind = Column::kReal; break;
    // Any native type not named above falls here and is exported as bytes.
    default: c.type = pg ? "bytea" : "blob", c.bind = Column::kBlob;  // B, G, P, W, Q: binary
  }
  return c;
}

// --- index keys in SQL ---

// Translates a dBase key expression into the database's: fields, UPPER, LOWER, SUBSTR, LEFT,
// RIGHT, TRIM, RTRIM, LTRIM, DTOS, STR, and "+" between texts (the fields at their full
// width, as dBase joins them) or numbers. Anything else is not translated.
class KeyTranslator {
 public:
  // Holds the column map by reference. The map and the Columns it points to must outlive the
  // translator.
  KeyTranslator(const std::map<std::string, const Column*>& columns, Dialect dialect)
      : columns_(columns), dialect_(dialect) {}

  // The SQL of `expression`; false with the reason when it cannot be said.
  bool Translate(const std::string& expression, std::string& sql, std::string& why) {
    // Resets the cursor so one translator can parse many tags in turn. Parsing descends from
    // Expression to Operand to Function, and each consumes text_ from at_.
    text_ = expression;
    at_ = 0;
    try {
      Node n = Expression();
      Blank();
      // Text left after a full expression, such as a second operand with no operator between,
      // fails the whole key instead of being dropped.
      if (at_ != text_.size()) throw Untranslatable("'" + text_.substr(at_) + "' is not understood");
      sql = n.sql;
      // plain_column_ changes only on success, so PlainColumn must be asked right after a
      // successful Translate.
      plain_column_ = n.plain_column;
      return true;
    } catch (const Untranslatable& e) {
      why = e.what();
      return false;
    }
  }
  // Whether the last translation was a column alone.
  bool PlainColumn() const { return plain_column_; }

 private:
  // Thrown at any point of the descent and caught only in Translate, where its message becomes
  // `why`.
  struct Untranslatable : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  struct Node {
    std::string sql;
    char type;       // 'C', 'N', 'D'
    int width = 0;   // texts: the width dBase gives it (0: as long as it is)
    bool plain_column = false;
    // When fixed is set, the SQL already yields exactly `width` characters, so Padded leaves it
    // alone. Literals, joined padded texts, DTOS and STR are fixed.
    bool fixed = false;  // texts always of that width already
  };

  void Blank() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
  }
  // Skips blanks first, so a separator such as ',' or ')' may have spaces before it.
  bool Take(char c) {
    Blank();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  void Expect(char c) {
    if (!Take(c)) throw Untranslatable(std::string("'") + c + "' expected");
  }
  // May return an empty word when the next character is no letter, digit or underscore; Operand
  // reports that. The word is upper-cased, so a field is found only if its name is stored in upper
  // case.
  std::string Word() {
    Blank();
    const size_t start = at_;
    while (at_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[at_])) || text_[at_] == '_')) ++at_;
    std::string word = text_.substr(start, at_ - start);
    for (char& c : word) c = char(std::toupper(static_cast<unsigned char>(c)));
    return word;
  }
  // Accepts only a literal of digits. 3 passes, while 3.5 (it has a dot) and a numeric field (its
  // SQL is a column name) are rejected.
  int Integer() {
    const Node n = Operand();
    if (n.type != 'N' || n.sql.empty() || !std::all_of(n.sql.begin(), n.sql.end(), ::isdigit))
      throw Untranslatable("a whole number was expected");
    return std::stoi(n.sql);
  }
  // The text padded to its dBase width, for joining.
  std::string Padded(const Node& n) const {
    // Only texts of known width that are not yet fixed are padded. Trimmed texts (width 0) join at
    // their own length.
    if (n.type != 'C' || n.width <= 0 || n.fixed) return n.sql;
    if (dialect_ == Dialect::kPostgres) return "rpad(" + n.sql + ", " + std::to_string(n.width) + ")";
    // SQLite has no rpad. For width 10, printf('%-10s', x) left-justifies x in ten characters.
    return "printf('%-" + std::to_string(n.width) + "s', " + n.sql + ")";
  }

  // A left-to-right chain of + and -. A+B+C joins as (A+B)+C, so each step sees the running result
  // as its left operand.
  Node Expression() {
    Node left = Operand();
    for (;;) {
      Blank();
      if (at_ >= text_.size() || (text_[at_] != '+' && text_[at_] != '-')) return left;
      const char op = text_[at_++];
      Node right = Operand();
      if (left.type == 'C' && right.type == 'C') {
        if (op == '-') throw Untranslatable("'-' between texts");
        const bool sized = left.width > 0 && right.width > 0;
        // NAME C(20) + CITY C(15) gives rpad(name, 20) || rpad(city, 15), width 35 and fixed. If
        // either width is unknown (0), the result's width is 0 and it is not fixed.
        left = Node{Padded(left) + " || " + Padded(right), 'C', sized ? left.width + right.width : 0, false, sized};
      } else if (left.type == 'N' && right.type == 'N') {
        left = Node{"(" + left.sql + " " + op + " " + right.sql + ")", 'N'};
      } else {
        throw Untranslatable(std::string("'") + op + "' between values of different kinds");
      }
    }
  }

  Node Operand() {
    Blank();
    if (at_ >= text_.size()) throw Untranslatable("the expression ends too soon");
    const char c = text_[at_];
    if (c == '(') {
      ++at_;
      Node n = Expression();
      Expect(')');
      n.sql = "(" + n.sql + ")";
      // In parentheses, even a lone column is an expression, so the index key gets parentheses of
      // its own.
      n.plain_column = false;
      return n;
    }
    if (c == '\'' || c == '"') {
      // A literal ends at the next quote of the same kind, with no escapes inside. It is written
      // single-quoted with ' doubled. Its width is its length and it counts as fixed.
      const size_t end = text_.find(c, at_ + 1);
      if (end == std::string::npos) throw Untranslatable("a text without its end");
      std::string literal = text_.substr(at_ + 1, end - at_ - 1);
      at_ = end + 1;
      std::string quoted = "'";
      for (char ch : literal) quoted += ch == '\'' ? std::string("''") : std::string(1, ch);
      return Node{quoted + "'", 'C', int(literal.size()), false, true};
    }
    if (std::isdigit(static_cast<unsigned char>(c))) {
      const size_t start = at_;
      while (at_ < text_.size() && (std::isdigit(static_cast<unsigned char>(text_[at_])) || text_[at_] == '.')) ++at_;
      return Node{text_.substr(start, at_ - start), 'N'};
    }
    const std::string word = Word();
    if (word.empty()) throw Untranslatable(std::string("'") + c + "' is not understood");
    // A word directly followed by '(' is a function call. Function parses its arguments and the
    // closing parenthesis.
    if (Take('(')) return Function(word);
    const auto column = columns_.find(word);
    if (column == columns_.end()) throw Untranslatable("there is no field " + word);
    const TDbfFieldDef& def = *column->second->def;
    switch (def.NativeFieldType()) {
      // A character field takes its dBase width and stays unfixed, so a join pads it to Size().
      case 'C': return Node{column->second->name, 'C', def.Size(), true};
      case 'D': return Node{column->second->name, 'D', 0, true};
      case 'N': case 'F': case 'I': case '+': case 'O': case 'Y':
        return Node{column->second->name, 'N', 0, true};
      // Logical, memo, binary and timestamp fields cannot be key operands here.
      default: throw Untranslatable("field " + word + " is of a kind no key is made of");
    }
  }

  // Names may be cut to their first four letters, as dBase allows.
  static bool Is(const std::string& word, const char* name) {
    const size_t n = std::strlen(name);
    return word.size() >= std::min<size_t>(4, n) && word.size() <= n && std::strncmp(name, word.c_str(), word.size()) == 0;
  }

  Node Function(const std::string& name) {
    const bool pg = dialect_ == Dialect::kPostgres;
    if (Is(name, "UPPER") || Is(name, "LOWER") || Is(name, "UPPERCASE") || Is(name, "LOWERCASE")) {
      // UPPER/UPPERCASE and LOWER/LOWERCASE differ in their first letter only.
      const bool upper = name[0] == 'U';
      Node x = Text(Expression());
      Expect(')');
      return Node{std::string(upper ? "upper(" : "lower(") + x.sql + ")", 'C', x.width, false, x.fixed};
    }
    if (Is(name, "SUBSTR")) {
      // The padded text is cut, so positions count as in dBase's fixed-width field. SUBSTR(NAME,3)
      // on C(20) has width 20 - 3 + 1 = 18; an explicit length replaces that. The result is
      // unfixed, so a later join pads it.
      Node x = Text(Expression());
      Expect(',');
      const int from = Integer();
      int length = x.width > 0 ? std::max(0, x.width - from + 1) : 0;
      std::string sql = "substr(" + Padded(x) + ", " + std::to_string(from);
      if (Take(',')) {
        length = Integer();
        sql += ", " + std::to_string(length);
      }
      Expect(')');
      return Node{sql + ")", 'C', length};  // as long as the text has characters from there
    }
    if (Is(name, "LEFT") || Is(name, "RIGHT")) {
      const bool left = Is(name, "LEFT");
      Node x = Text(Expression());
      Expect(',');
      const int n = Integer();
      Expect(')');
      const std::string padded = Padded(x);
      if (pg) return Node{std::string(left ? "left(" : "right(") + padded + ", " + std::to_string(n) + ")", 'C', n};
      // SQLite has no left/right. substr(x, 1, n) takes the first n characters, and substr(x, -n)
      // takes the last n. Both work on the padded text, so RIGHT sees the field's trailing blanks
      // as dBase does.
      return Node{left ? "substr(" + padded + ", 1, " + std::to_string(n) + ")"
                       : "substr(" + padded + ", -" + std::to_string(n) + ")",
                  'C', n};
    }
    if (Is(name, "TRIM") || Is(name, "RTRIM") || Is(name, "LTRIM")) {
      // Both TRIM and RTRIM become rtrim; only LTRIM trims the left.
      const bool left = Is(name, "LTRIM");
      Node x = Text(Expression());
      Expect(')');
      // Trimmed text is as long as it is, also when joined.
      return Node{std::string(left ? "ltrim(" : "rtrim(") + x.sql + ")", 'C', 0};
    }
    if (Is(name, "DTOS")) {
      Node x = Expression();
      Expect(')');
      if (x.type != 'D') throw Untranslatable("DTOS of something that is no date");
      // No date gives eight blanks, as in dBase.
      if (pg)
        return Node{"coalesce(lpad((extract(year from " + x.sql + ")::int * 10000 + extract(month from " + x.sql +
                        ")::int * 100 + extract(day from " + x.sql + ")::int)::text, 8, '0'), '        ')",
                    'C', 8, false, true};
      // Removing the dashes from the date's text turns YYYY-MM-DD into YYYYMMDD.
      return Node{"coalesce(replace(" + x.sql + ", '-', ''), '        ')", 'C', 8, false, true};
    }
    if (Is(name, "STR")) {
      Node x = Expression();
      if (x.type != 'N') throw Untranslatable("STR of something that is no number");
      // dBase's defaults: ten characters, no decimals.
      int length = 10, decimals = 0;
      if (Take(',')) {
        length = Integer();
        if (Take(',')) decimals = Integer();
      }
      Expect(')');
      if (pg)
        return Node{"lpad(round(coalesce(" + x.sql + ", 0)::numeric, " + std::to_string(decimals) + ")::text, " +
                        std::to_string(length) + ")",
                    'C', length, false, true};
      // STR(AMOUNT, 8, 2) gives printf('%8.2f', coalesce(amount, 0)), right-justified in eight
      // characters. A NULL number is formatted as 0.
      return Node{"printf('%" + std::to_string(length) + "." + std::to_string(decimals) + "f', coalesce(" + x.sql +
                      ", 0))",
                  'C', length, false, true};
    }
    throw Untranslatable("the function " + name + " has no translation");
  }

  // Text functions need a text argument. The result is never a plain column, even when the
  // argument was one.
  static Node Text(Node n) {
    if (n.type != 'C') throw Untranslatable("a text function of something that is no text");
    n.plain_column = false;
    return n;
  }

  const std::map<std::string, const Column*>& columns_;
  Dialect dialect_;
  std::string text_;
  size_t at_ = 0;
  bool plain_column_ = false;
};

// --- the table and its indexes, for either database ---

struct IndexPlan {
  // Empty when the key could not be translated. Then only the comment is written or reported.
  std::string statement;  // CREATE INDEX ..., or empty
  std::string comment;    // what to say beside it
};

// Everything both exports share. Prepare fills it, Sql or SqliteExport writes the rows, and Report
// prints the index comments.
struct TableExport {
  TDbfDataSet dataset;
  // In Postgres with --schema it is schema.table, each part made an identifier on its own.
  std::string table;  // the table's identifier (schema included)
  // The raw --table value or file base name. Index names are built from it and made identifiers
  // only at the end.
  std::string index_prefix;
  std::vector<Column> columns;
  std::vector<IndexPlan> indexes;
  bool with_deleted = false;
  std::string out_path;  // the SQLite database
  // Counts of tags that became CREATE INDEX and tags that could not, for the closing summary.
  uint64_t translated = 0, untranslated = 0;
};

void Prepare(TableExport& e, Args& args, Dialect dialect) {
  const std::string path = args.Next("FILE");
  // The positional arguments are read in order: FILE first, then, for SQLite only, the database to
  // write.
  if (dialect == Dialect::kSqlite) e.out_path = args.Next("OUT.db");
  const std::optional<std::string> table = args.Option("--table");
  const std::optional<std::string> schema = dialect == Dialect::kPostgres ? args.Option("--schema") : std::nullopt;
  e.with_deleted = args.Flag("--deleted");
  const bool no_indexes = args.Flag("--no-indexes");
  const bool char_as_text = dialect == Dialect::kPostgres && args.Flag("--text");
  const std::vector<std::string> ndx = args.Options("--ndx");
  const int code_page = CodePageOption(args);
  // Must precede OpenDataSet so the walk includes deleted records when --deleted asks for them.
  e.dataset.SetShowDeleted(e.with_deleted);
  std::vector<std::string> ndx_paths;
  for (const auto& n : ndx) ndx_paths.push_back(NdxPath(n));
  OpenDataSet(e.dataset, path, true, code_page, ndx_paths);
  TDbfFile& file = *e.dataset.DbfFile();
  const std::string base = Identifier(table ? *table : BaseName(path));
  e.table = schema ? Identifier(*schema) + "." + base : base;
  e.index_prefix = table ? *table : BaseName(path);
  std::map<std::string, const Column*> by_name;
  for (int i = 0; i < file.FieldDefs().Count(); ++i) {
    const TDbfFieldDef& def = file.FieldDefs()[i];
    if (def.Hidden()) continue;  // the lock field and null flags
    e.columns.push_back(ColumnOf(def, dialect, char_as_text));
  }
  // The map is built only once e.columns is complete. A push_back after taking &c could reallocate
  // and leave the pointers dangling.
  for (const Column& c : e.columns) by_name[c.def->FieldName()] = &c;
  if (no_indexes) return;
  KeyTranslator translator(by_name, dialect);
  std::set<std::string> names;
  // Every tag adds one IndexPlan, translated or not, so the script and the report account for
  // each.
  auto plan = [&](const TTagDefinition& tag, const std::string& source) {
    IndexPlan p;
    const std::string expression = ToUtf8Text(file, tag.Expression);
    std::string sql, why;
    if (!translator.Translate(expression, sql, why)) {
      p.comment = source + " " + tag.Name + " (" + expression + ") is not translated: " + why;
      ++e.untranslated;
      e.indexes.push_back(p);
      return;
    }
    std::string name = e.index_prefix + "_" + tag.Name;
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    while (!names.insert(name).second) name += "_";
    // PostgreSQL requires an expression key in parentheses; a bare column needs none.
    const std::string key = translator.PlainColumn() ? sql : "(" + sql + ")";
    p.statement = "CREATE INDEX " + Identifier(name) + " ON " + e.table + " (" + key +
                  (tag.Options & db::ixDescending ? " DESC" : "") + ");";
    p.comment = source + " " + tag.Name + " (" + expression + ") is index " + Identifier(name);
    // Unique and primary tags become ordinary indexes, because rows the tag left out still reach
    // the table.
    if (tag.Options & (db::ixUnique | db::ixPrimary))
      p.comment += "; the tag keeps one entry per key (" +
                   std::string(tag.Options & db::ixPrimary ? "DISTINCT" : "UNIQUE") +
                   "), which is no UNIQUE constraint: the table may hold the key more than once";
    ++e.translated;
    e.indexes.push_back(p);
  };
  for (const auto& index : file.IndexFiles()) {
    // Each index file is taken as a TIndexFile. The word in the comment says whether its tags come
    // from an MDX or a single index file.
    auto* f = static_cast<TIndexFile*>(index.get());
    for (const TTagDefinition& tag : f->TagDefinitions())
      plan(tag, f->IsMdx() ? std::string("tag") : std::string("index file"));
  }
}

// A text whose bytes the code page gives no character for: said, never passed on as bytes.
void ReportUnconverted(TableExport& e, const TDbfFieldDef& def) {
  TDbfFile& file = *e.dataset.DbfFile();
  // The callers print this for at most the first five such values and count the rest.
  std::fprintf(stderr, "dbftool: %s: record %u, field %s: bytes code page %d gives no character for (written as U+FFFD)\n",
               file.FileName().c_str(), e.dataset.RecNo(), def.FieldName().c_str(), TextCodePage(file));
}

void Report(const TableExport& e) {
  // Goes to standard error, so it never mixes with the script on standard output.
  for (const IndexPlan& p : e.indexes) std::fprintf(stderr, "dbftool: %s\n", p.comment.c_str());
}

// --- PostgreSQL: a psql script ---

class ScriptOut {
 public:
  void Add(std::string_view text) {
    out_ += text;
    FlushWhenFull();
  }
  // Rows are written straight into Buffer(); after each, the output goes out by 64 KiB.
  void FlushWhenFull() {
    // The buffer may pass 64 KiB (65536 bytes) by one whole row before it is written, so rows are
    // never split across flushes.
    if (out_.size() > (1 << 16)) Flush();
  }
  void Flush() {
    // A short write throws with errno's text, instead of leaving a truncated script that looks
    // complete.
    if (!out_.empty() && std::fwrite(out_.data(), 1, out_.size(), stdout) != out_.size())
      throw std::runtime_error(std::string("cannot write the output: ") + std::strerror(errno));
    out_.clear();
  }
  // Lets Sql append row text without copies. The caller must then call FlushWhenFull itself.
  std::string& Buffer() { return out_; }

 private:
  std::string out_;
};

}  // namespace

int Sql(Args& args) {
  TableExport e;
  Prepare(e, args, Dialect::kPostgres);
  args.Finish();
  TDbfFile& file = *e.dataset.DbfFile();
  ScriptOut out;
  out.Add("-- " + file.FileName() + ", written by dbftool sql\n");
  // The values are written as UTF-8. standard_conforming_strings keeps backslashes in the index
  // keys' quoted literals literal.
  out.Add("SET client_encoding = 'UTF8';\nSET standard_conforming_strings = on;\nBEGIN;\n");
  // A dot in the table's identifier is taken as the schema prefix, and that schema is created
  // first.
  if (const size_t dot = e.table.find('.'); dot != std::string::npos)
    out.Add("CREATE SCHEMA IF NOT EXISTS " + e.table.substr(0, dot) + ";\n");
  std::string names;
  out.Add("CREATE TABLE " + e.table + " (\n");
  for (size_t i = 0; i < e.columns.size(); ++i) {
    // A comma follows a column unless it is the last and no _deleted column follows.
    out.Add("  " + e.columns[i].name + " " + e.columns[i].type + (i + 1 < e.columns.size() || e.with_deleted ? ",\n" : "\n"));
    names += (i ? ", " : "") + e.columns[i].name;
  }
  if (e.with_deleted) {
    out.Add("  _deleted boolean NOT NULL\n");
    names += ", _deleted";
  }
  // COPY's text format comes next: fields split by tabs, rows by newlines, \N for NULL, and
  // backslash escapes.
  out.Add(");\nCOPY " + e.table + " (" + names + ") FROM STDIN;\n");
  ValueReader values(file);
  uint64_t nuls = 0, unconverted = 0, rows = 0;
  static const char kHex[] = "0123456789abcdef";
  for (e.dataset.First(); !e.dataset.Eof(); e.dataset.Next()) {
    const uint8_t* record = e.dataset.CurrentRecordImage();
    std::string& o = out.Buffer();
    ++rows;
    for (size_t i = 0; i < e.columns.size(); ++i) {
      if (i) o += '\t';
      const FieldValue& v = values.Read(*e.columns[i].def, record);
      if (v.unconverted && ++unconverted <= 5) ReportUnconverted(e, *e.columns[i].def);
      switch (v.kind) {
        case ValueKind::kNull: o += "\\N"; break;
        case ValueKind::kBoolean: o += v.boolean ? 't' : 'f'; break;
        case ValueKind::kBytes:
          // The C++ text is two backslashes and x. COPY turns the escaped backslash back into one,
          // so bytea receives its hex form, \x1fa0 for the bytes 0x1f 0xa0.
          o += "\\\\x";
          for (unsigned char c : v.text) {
            o += kHex[c >> 4];
            o += kHex[c & 15];
          }
          break;
        case ValueKind::kText:
          for (char c : v.text) {
            switch (c) {
              // NUL bytes are dropped and counted for the closing warning. The other escapes keep
              // COPY from taking tabs, newlines or backslashes as structure.
              case '\0': ++nuls; break;  // no text of PostgreSQL holds one
              case '\\': o += "\\\\"; break;
              case '\t': o += "\\t"; break;
              case '\n': o += "\\n"; break;
              case '\r': o += "\\r"; break;
              default: o += c;
            }
          }
          break;
        // Numbers, dates and the other remaining kinds are written as ValueReader's text,
        // unchanged.
        default: o += v.text;
      }
    }
    // The first byte of a record is its deletion mark: '*' for deleted.
    if (e.with_deleted) o += e.dataset.CurrentRecordImage()[0] == '*' ? "\tt" : "\tf";
    o += '\n';
    out.FlushWhenFull();
  }
  // A backslash and a dot on a line of their own end COPY's data.
  out.Add("\\.\n");
  // The indexes come after the rows, so each is built once over the loaded table inside the same
  // transaction.
  for (const IndexPlan& p : e.indexes) {
    out.Add("-- " + p.comment + "\n");
    if (!p.statement.empty()) out.Add(p.statement + "\n");
  }
  out.Add("COMMIT;\n");
  out.Flush();
  Report(e);
  std::fprintf(stderr, "dbftool: %llu rows, %llu indexes translated, %llu not\n", (unsigned long long)rows,
               (unsigned long long)e.translated, (unsigned long long)e.untranslated);
  if (nuls) std::fprintf(stderr, "dbftool: %llu NUL bytes removed from texts\n", (unsigned long long)nuls);
  if (unconverted)
    std::fprintf(stderr, "dbftool: %llu values held bytes the code page gives no character for (written as U+FFFD)\n",
                 (unsigned long long)unconverted);
  // Returns 1 when the dataset reports skipped records, even though the script was written.
  return e.dataset.SkippedRecords() ? 1 : 0;
}

// --- SQLite ---

namespace {

// Owns one connection and the reused INSERT statement. The destructor finalizes the statement
// before closing the connection.
class Sqlite {
 public:
  explicit Sqlite(const std::string& path) : path_(path) {
    // SQLITE_OPEN_CREATE makes a new database file when the path does not exist.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) Fail();
  }
  ~Sqlite() {
    if (insert_) sqlite3_finalize(insert_);
    sqlite3_close(db_);
  }
  void Exec(const std::string& sql) {
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) Fail();
  }
  bool TableExists(const std::string& name) {
    sqlite3_stmt* s = nullptr;
    // The name is bound as a parameter, so it is compared as it is, with no quoting needed.
    if (sqlite3_prepare_v2(db_, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", -1, &s, nullptr) !=
        SQLITE_OK)
      Fail();
    sqlite3_bind_text(s, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    const bool found = sqlite3_step(s) == SQLITE_ROW;
    sqlite3_finalize(s);
    return found;
  }
  void PrepareInsert(const std::string& sql) {
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &insert_, nullptr) != SQLITE_OK) Fail();
  }
  sqlite3_stmt* Insert() { return insert_; }
  void Step() {
    if (sqlite3_step(insert_) != SQLITE_DONE) Fail();
    // Resetting after each row lets the one prepared INSERT be stepped again; every parameter is
    // bound anew each row.
    sqlite3_reset(insert_);
  }
  [[noreturn]] void Fail() { throw std::runtime_error(path_ + ": " + (db_ ? sqlite3_errmsg(db_) : "cannot open")); }

 private:
  std::string path_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
};

}  // namespace

int SqliteExport(Args& args) {
  TableExport e;
  // --replace is taken before Prepare reads FILE and OUT.db.
  const bool replace = args.Flag("--replace");
  Prepare(e, args, Dialect::kSqlite);
  args.Finish();
  const std::string& db_path = e.out_path;
  TDbfFile& file = *e.dataset.DbfFile();
  Sqlite db(db_path);
  std::string bare = e.table;
  // sqlite_master stores names without quotes, so "order" is looked up as order.
  if (bare.size() >= 2 && bare.front() == '"') bare = bare.substr(1, bare.size() - 2);
  // The check, DROP, CREATE, every INSERT and the indexes share one transaction. An exception
  // before COMMIT leaves none of it committed.
  db.Exec("BEGIN");
  if (db.TableExists(bare)) {
    if (!replace) throw std::runtime_error(db_path + " already has a table " + bare + " (--replace replaces it)");
    db.Exec("DROP TABLE " + e.table);
  }
  // Placeholders are positional and follow e.columns in order, with _deleted last, so parameter i
  // + 1 is column i.
  std::string create = "CREATE TABLE " + e.table + " (", insert = "INSERT INTO " + e.table + " VALUES (";
  for (size_t i = 0; i < e.columns.size(); ++i) {
    create += (i ? ", " : "") + e.columns[i].name + " " + e.columns[i].type;
    insert += i ? ", ?" : "?";
  }
  if (e.with_deleted) {
    create += ", _deleted boolean NOT NULL";
    insert += ", ?";
  }
  db.Exec(create + ")");
  db.PrepareInsert(insert + ")");
  ValueReader values(file);
  sqlite3_stmt* s = db.Insert();
  uint64_t rows = 0, unconverted = 0;
  for (e.dataset.First(); !e.dataset.Eof(); e.dataset.Next()) {
    const uint8_t* record = e.dataset.CurrentRecordImage();
    ++rows;
    for (size_t i = 0; i < e.columns.size(); ++i) {
      const int at = int(i) + 1;
      const FieldValue& v = values.Read(*e.columns[i].def, record);
      if (v.unconverted && ++unconverted <= 5) ReportUnconverted(e, *e.columns[i].def);
      switch (v.kind) {
        case ValueKind::kNull: sqlite3_bind_null(s, at); break;
        case ValueKind::kBoolean: sqlite3_bind_int(s, at, v.boolean); break;
        // SQLITE_TRANSIENT has SQLite copy the bytes, so v may change on the next Read.
        case ValueKind::kBytes: sqlite3_bind_blob64(s, at, v.text.data(), v.text.size(), SQLITE_TRANSIENT); break;
        case ValueKind::kNumber:
          // For an integer column, the text is bound as a 64-bit integer only if strtoll uses all
          // of it: 42 becomes 42. Text it stops short on, such as 1e3, is bound as text instead.
          if (e.columns[i].bind == Column::kInteger) {
            char* end = nullptr;
            const std::string text(v.text);
            const long long n = std::strtoll(text.c_str(), &end, 10);
            if (end && *end == '\0') {
              sqlite3_bind_int64(s, at, n);
              break;
            }
          }
          sqlite3_bind_text64(s, at, v.text.data(), v.text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
          break;
        default:  // a null pointer would bind NULL: the empty text is a text
          sqlite3_bind_text64(s, at, v.text.empty() ? "" : v.text.data(), v.text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      }
    }
    // Bound after the last column, at parameter count + 1, as 1 for a '*' record and 0 otherwise.
    if (e.with_deleted) sqlite3_bind_int(s, int(e.columns.size()) + 1, record[0] == '*');
    db.Step();
  }
  // Only translated tags have a statement; untranslated ones appear only in Report.
  for (const IndexPlan& p : e.indexes)
    if (!p.statement.empty()) db.Exec(p.statement);
  db.Exec("COMMIT");
  Report(e);
  std::fprintf(stderr, "dbftool: %llu rows into %s, %llu indexes translated, %llu not\n", (unsigned long long)rows,
               db_path.c_str(), (unsigned long long)e.translated, (unsigned long long)e.untranslated);
  // Returns 1 when the dataset skipped records, as Sql does.
  return e.dataset.SkippedRecords() ? 1 : 0;
}

}  // namespace dbftool
