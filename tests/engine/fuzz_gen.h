/*
 * Builds the text of one Lua program from a 64-bit seed. `generator::program` writes fixed helper
 * functions and one to three metatables, then calls `statement`, which recurses through `block`
 * for nested bodies and asks the expression writers for source text. `vars_` follows the scopes of
 * the Lua text while it is being written, so a template names variables that exist at that point
 * and have the kind it needs. `work_`, scaled by `mult_`, estimates the running cost and steers
 * the choices towards programs that end soon. A local enters `vars_` once the line that declares
 * it is written.
 */
#pragma once
// Random script programs for the differential fuzzer. Every number stays a whole number
// in -181..181 (products stay inside the 16.16 range), `#` is only taken of sequences, and
// neither the order of `pairs` nor the moment a collection step finishes reaches the
// output: weak tables and finalizer counts are printed only right after a full collection.
// Error texts go through `strip`, which drops the place prefix and the coroutine library's
// own prefix.
//
// Kept out because the dialect differs from the stock interpreter there:
// - modulo by a negative divisor (the result lies in [0, |b|)); moduli are positive;
// - unary minus of 0 (no negative zero); math.floor and math.ceil (identity on 16.16);
// - division except of exact multiples; string.format's %d (takes raw bits);
// - results pushed unshifted: table.pack's n, string.byte, find, len, gsub's count;
// - select with a numeric index (writes a trace line first);
// - the line in error places (a raw number) and "corolib: " in coroutine messages.
#include <stdint.h>

#include <string>
#include <vector>

namespace fuzz {

// A counter advanced by a fixed odd constant, then mixed by shifts and multiplications. Unsigned
// overflow wraps by definition, so the draws depend on nothing but the seed. An added or removed
// draw shifts the ones after it, and old seeds then give other programs.
struct rng {
    uint64_t s;
    explicit rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
    uint64_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // `n` must be above 0, since a remainder by zero is undefined; callers test a list for
    // emptiness before they index it with this.
    int below(int n) { return (int)(next() % (uint64_t)n); }
    // Both ends are included: range(1, 3) is 1 + below(3), so 1, 2 or 3. It needs hi >= lo.
    int range(int lo, int hi) { return lo + below(hi - lo + 1); }
    // chance(25) holds for draws 0 to 24 out of 0 to 99, and takes one draw whatever the answer.
    bool chance(int percent) { return below(100) < percent; }
};

// The kind decides which templates may name a variable. A number template pastes a K_NUM as it
// stands, so whatever is declared with that kind must hold a number, not nil, wherever it is in
// scope.
enum kind { K_NUM, K_STR, K_SEQ, K_MAP, K_OBJ, K_FN, K_VFN, K_CO, K_WEAK };

// One Lua variable that the text written so far has in scope.
struct var {
    std::string name;
    kind k;
    // Set for loop counters, so that no generated assignment changes the number of passes.
    bool readonly;
    // For K_WEAK it is the index of the weak mode in `weak_def`, where 0 means weak keys only.
    int mt;     // K_OBJ: its metatable; K_FN: its parameter count; K_CO: -1 when wrapped
    long cost;  // K_FN: estimated statements one call runs
};

// What one generated metatable provides.
struct meta {
    // Each flag that `obj_num`, `str_expr` or `bool_expr` tests must match a metamethod really
    // written by `make_meta`; a flag without its metamethod would make the program raise an error
    // outside any pcall.
    bool add, eq, lt, concat, call, len, index_fn, index_tab, newindex_fn;
    std::vector<std::string> index_keys;
};

class generator {
  public:
    explicit generator(uint64_t seed) : r_(seed) {}

    // Call it once per generator: it clears the text, but not the variables, metatables or name
    // counter.
    std::string program() {
        out_.clear();
        line("-- generated");
        line("local function strip(m)");
        line("  if type(m) ~= 'string' then return m end");
        // Drops a place such as `x.lua:12: ` from `x.lua:12: boom`, leaving `boom`. The assignment
        // to a single name also discards the second result of gsub, the number of replacements.
        line("  m = string.gsub(m, '^[^:\\n]*:[%d.]+: ', '')");
        line("  m = string.gsub(m, '^corolib: ', '')");
        line("  return m");
        line("end");
        line("fin_n, fin_sum = 0, 0");
        // Adding ids modulo 179 gives the same sum in any order, so the order in which finalizers
        // run cannot show in the output.
        line("local function fin(o) fin_n = fin_n + 1 fin_sum = (fin_sum + o.id) % 179 end");
        line("fin2_n = 0");
        line("local function fin2(o) fin2_n = fin2_n + 1 end");
        // Metamethods get the object as either operand, as in `o + 3` and `3 + o`; this turns both
        // operands into plain values.
        line("local function val(x) if type(x) == 'table' then return x.v end return x end");
        // Metatables come before the statements, so each `MT` local is in scope for every object
        // made later, at any depth.
        int nmt = r_.range(1, 3);
        for (int i = 0; i < nmt; i++) make_meta(i);
        int n = r_.range(8, 22);
        for (int i = 0; i < n; i++) statement(0);
        // A generated `collectgarbage('stop')` may still be in force here; an explicit full
        // collection runs all the same.
        line("collectgarbage('incremental')");
        line("collectgarbage()");
        line("print('fin', fin_n, fin_sum, fin2_n)");
        return out_;
    }

  private:
    rng r_;
    std::string out_;
    int indent_ = 0;
    // Shared by all prefixes and never reset, so no two names from `fresh` are equal, even in
    // scopes that have nothing to do with each other.
    int id_ = 0;
    // Works as a scope stack: a block remembers the size on entry and cuts back to it on exit.
    // Pointers from `of` and `pick` point into it, so a `declare` can leave them dangling.
    std::vector<var> vars_;
    // The index here is the number in the Lua name: entry 2 describes `MT2`.
    std::vector<meta> metas_;
    // Estimated work of the code being written, times the enclosing loop counts.
    long mult_ = 1;
    // Grows by `mult_` per statement and by the cost of each call times `mult_`; `afford` compares
    // it with the limit.
    long work_ = 0;
    // How many function bodies enclose the current text; the templates that open a function give
    // up at 2.
    int fn_depth_ = 0;
    // True while the text runs directly in a coroutine's body. Only there may `statement` write a
    // bare yield, which would raise an error in the main program.
    bool in_co_ = false;
    bool in_vararg_ = false;
    int loop_depth_ = 0;

    void line(const std::string &s) { out_ += std::string(indent_ * 2, ' ') + s + "\n"; }
    std::string fresh(const char *p) { return p + std::to_string(++id_); }
    // The parentheses keep a negative literal one operand wherever it is pasted, for example
    // beside another minus sign.
    std::string num(int v) { return v < 0 ? "(" + std::to_string(v) + ")" : std::to_string(v); }
    // Lua's remainder takes the sign of the divisor, so the result lies in 0 to 178 at most. The
    // product of two such values is at most 178 * 178 = 31684, still below the 16.16 limit of
    // 32768.
    int modulus() {
        static const int m[] = {7, 13, 31, 97, 101, 127, 179};
        return m[r_.below(7)];
    }

    // With `writable`, read-only counters are left out. The pointers hold until `vars_` next
    // changes, so use them before any `declare` or nested `block`.
    std::vector<const var *> of(kind k, bool writable = false) {
        std::vector<const var *> v;
        for (const var &x : vars_)
            if (x.k == k && !(writable && x.readonly)) v.push_back(&x);
        return v;
    }
    // Null when nothing of this kind is in scope, in which case no random draw is taken; callers
    // then fall back to another form or write nothing.
    const var *pick(kind k, bool writable = false) {
        auto v = of(k, writable);
        return v.empty() ? nullptr : v[r_.below((int)v.size())];
    }

    // ---- expressions ----

    std::string num_leaf() {
        // Does not call `num_expr`, so the recursion ends here. A choice whose kind has no
        // variable in scope drops through to the literal: a draw of 4 without any sequence still
        // gives a number from -100 to 100.
        int c = r_.below(10);
        if (c < 4) {
            if (const var *v = pick(K_NUM)) return v->name;
        }
        if (c == 4) {
            if (const var *v = pick(K_SEQ)) return "#" + v->name;
        }
        if (c == 5) {
            if (const var *v = pick(K_OBJ)) return v->name + ".v";
        }
        if (c == 6 && in_vararg_) return "select('#', ...)";
        return num(r_.range(-100, 100));
    }

    // `d` is the nesting left and falls by one per level. Each form yields exactly one number and
    // never nil, which table constructors, arithmetic and K_NUM declarations rely on.
    std::string num_expr(int d) {
        if (d <= 0) return num_leaf();
        int m = modulus();
        switch (r_.below(16)) {
        case 0:
        case 1:
        case 2: return num_leaf();
        case 3: return "((" + num_expr(d - 1) + " + " + num_expr(d - 1) + ") % " + std::to_string(m) + ")";
        case 4: return "((" + num_expr(d - 1) + " - " + num_expr(d - 1) + ") % " + std::to_string(m) + ")";
        // The remainder is taken at every level, not once at the end, so operands stay small
        // enough for the next multiplication.
        case 5: return "((" + num_expr(d - 1) + " * " + num_expr(d - 1) + ") % " + std::to_string(m) + ")";
        // Not unary minus: doubles have a negative zero, 16.16 numbers none.
        case 6: return "(0 - " + num_expr(d - 1) + ")";
        // In Lua 0 counts as true, so `c and x or y` picks x whenever c holds, even if x is 0.
        case 7: return "(" + bool_expr(d - 1) + " and " + num_expr(d - 1) + " or " + num_expr(d - 1) + ")";
        case 8: return "(#(" + str_expr(d - 1) + ") % " + std::to_string(m) + ")";
        case 9: {
            // Taking off the remainder first makes the division exact: 17 with k = 5 gives (17 -
            // 2) / 5 = 3, and -17 gives (-17 - 3) / 5 = -4. It needs a plain variable because the
            // value is read twice; a counter call could give two different values.
            if (const var *v = pick(K_NUM)) {
                std::string k = std::to_string(r_.range(1, 9));
                return "((" + v->name + " - " + v->name + " % " + k + ") / " + k + ")";
            }
            return num_leaf();
        }
        case 10: {
            // The callee is chosen by cost, so a dear function is not called inside a hot loop.
            if (const var *f = pick_fn()) return call_fn(f, d - 1);
            return num_leaf();
        }
        case 11: {
            // An index outside the sequence reads nil, which `or 0` turns into a number.
            if (const var *t = pick(K_SEQ)) return "(" + t->name + "[" + num_expr(d - 1) + "] or 0)";
            if (const var *t = pick(K_MAP)) return "(" + t->name + "." + field() + " or 0)";
            return num_leaf();
        }
        case 12: return obj_num(d - 1);
        case 13: return "math.max(" + num_expr(d - 1) + ", " + num_expr(d - 1) + ")";
        // Not string.byte, find or len: they return their integers unshifted in this dialect.
        case 14: return "(#string.rep(" + str_leaf() + ", 2) % " + std::to_string(m) + ")";
        default: {
            if (const var *t = pick(K_MAP)) return "(" + t->name + "[" + num_expr(d - 1) + "] or 0)";
            // Exercises the conversion of a string to a number: with digit 7, leaf 5 and modulus
            // 13, '1' .. 7 is '17', and (17 + 5) % 13 = 9.
            return "((('1' .. " + std::to_string(r_.range(0, 9)) + ") + " + num_leaf() + ") % " + std::to_string(m) +
                ")";
        }
        }
    }

    // Considers only functions whose cost fits the budget at the current loop multiplier, so a
    // function can be callable at top level and not inside a loop.
    const var *pick_fn() {
        std::vector<const var *> v;
        for (const var *f : of(K_FN))
            if (afford(f->cost)) v.push_back(f);
        if (v.empty()) return nullptr;
        return v[r_.below((int)v.size())];
    }
    std::string call_fn(const var *f, int d) {
        // Charged before the arguments are written, so calls nested in them see the smaller
        // budget. A cost of 45 inside loops of 5 and 6 passes adds 45 * 30 = 1350.
        work_ += f->cost * mult_;
        std::string s = f->name + "(";
        // `mt` holds the parameter count for a K_FN, so each parameter gets an argument.
        for (int i = 0; i < f->mt; i++) s += (i ? ", " : "") + num_expr(d);
        return s + ")";
    }

    // A number made with an object's metamethods.
    std::string obj_num(int d) {
        const var *o = pick(K_OBJ);
        if (!o) return num_leaf();
        const meta &m = metas_[o->mt];
        // Collects every form the metatable allows, then picks one. The field `v` is always there,
        // so the list is never empty. The forms not picked have still used up draws and work.
        std::vector<std::string> c;
        c.push_back(o->name + ".v");
        if (m.add) c.push_back("(" + o->name + " + " + num_expr(d) + ")");
        if (m.add) c.push_back("(" + num_expr(d) + " + " + o->name + ")");
        if (m.call) c.push_back(o->name + "(" + num_expr(d) + ")");
        if (m.len) c.push_back("#" + o->name);
        if (m.index_fn) c.push_back(o->name + "." + field());
        if (m.index_tab) c.push_back("(" + o->name + "." + m.index_keys[r_.below((int)m.index_keys.size())] + " or 0)");
        // These objects have no `__index`, and a field that was never set reads nil, hence the `or
        // 0`.
        if (m.newindex_fn) c.push_back("(rawget(" + o->name + ", '" + field() + "') or 0)");
        return c[r_.below((int)c.size())];
    }

    // `v` is missing from the list on purpose for the callers: writes, clears and `__index` tables
    // that use these names cannot touch the field that the metamethods compute with.
    std::string field() {
        static const char *const f[] = {"a", "b", "c", "x", "y", "name", "k1", "k2"};
        return f[r_.below(8)];
    }

    std::string str_leaf() {
        static const char *const w[] = {"''", "'a'", "'bc'", "'xyz'", "'Hello'", "'q r'", "'42'"};
        if (r_.chance(40))
            if (const var *v = pick(K_STR)) return v->name;
        return w[r_.below(7)];
    }

    // As in `num_expr`, `d` falls by one per level and a leaf ends the recursion. Templates that
    // store a string cut it to 20 characters themselves.
    std::string str_expr(int d) {
        if (d <= 0) return str_leaf();
        switch (r_.below(12)) {
        case 0:
        case 1:
        case 2: return str_leaf();
        case 3: return "(" + str_expr(d - 1) + " .. " + str_expr(d - 1) + ")";
        // Concatenation turns the number into text, so the way numbers are formatted is compared
        // as well.
        case 4: return "(" + str_expr(d - 1) + " .. " + num_expr(d - 1) + ")";
        // Both positions may lie outside the string or be reversed; string.sub clamps them and
        // gives '' when nothing is left.
        case 5: return "string.sub(" + str_expr(d - 1) + ", " + num_expr(d - 1) + ", " + num_expr(d - 1) + ")";
        case 6: return "string.upper(" + str_expr(d - 1) + ")";
        case 7: return "string.rep(" + str_leaf() + ", " + std::to_string(r_.range(0, 3)) + ")";
        case 8: return "tostring(" + num_expr(d - 1) + ")";
        case 9: {
            const var *o = pick(K_OBJ);
            if (o && metas_[o->mt].concat) return "(" + o->name + " .. " + str_leaf() + ")";
            if (o && metas_[o->mt].concat) return "(" + str_leaf() + " .. " + o->name + ")";
            return "string.reverse(" + str_expr(d - 1) + ")";
        }
        // `%` binds tighter than `+`, so the code is 65 to 90, a letter from A to Z. For -1 the
        // remainder is 25, which gives Z.
        case 10: return "string.char(65 + " + num_expr(d - 1) + " % 26)";
        default: {
            if (const var *t = pick(K_SEQ)) return "string.sub(table.concat(" + t->name + ", ','), 1, 20)";
            return str_leaf();
        }
        }
    }

    // There is no leaf level: at depth 0 the operands become leaves, while `not` may still nest,
    // with one chance in ten each time.
    std::string bool_expr(int d) {
        switch (r_.below(10)) {
        case 0: return num_expr(d) + " < " + num_expr(d);
        case 1: return num_expr(d) + " <= " + num_expr(d);
        case 2: return num_expr(d) + " == " + num_expr(d);
        case 3: return num_expr(d) + " ~= " + num_expr(d);
        // The parentheses are needed since `not a < b` would compare `not a` with b. The depth is
        // held at 0 so that it cannot go negative.
        case 4: return "not (" + bool_expr(d - 1 < 0 ? 0 : d - 1) + ")";
        case 5: return str_expr(d) + " < " + str_expr(d);
        case 6: return str_expr(d) + " == " + str_expr(d);
        case 7: {
            const var *a = pick(K_OBJ);
            const var *b = pick(K_OBJ);
            if (a && b) {
                // `<` between tables without `__lt` raises an error, so it is written only for two
                // objects of one metatable that has it; `==` between tables needs no metamethod.
                if (a->mt == b->mt && metas_[a->mt].lt) return "(" + a->name + " < " + b->name + ")";
                return "(" + a->name + " == " + b->name + ")";
            }
            return "true";
        }
        case 8: {
            // Asks only whether the map is empty; which key `next` returns would depend on the
            // hash order.
            if (const var *m = pick(K_MAP)) return "(next(" + m->name + ") == nil)";
            return "false";
        }
        default: return "(" + num_expr(d) + " % 2 == 0)";
        }
    }

    // ---- statements ----

    void maybe_gc() {
        // About a quarter of the statements get a collector command in front. Modes, pauses and a
        // stop stay in force for the statements that follow. The result of a step is dropped, as
        // it tells whether a cycle has finished.
        if (!r_.chance(25)) return;
        switch (r_.below(12)) {
        case 0: line("collectgarbage('step', " + std::to_string(r_.below(3)) + ")"); break;
        case 1: line("collectgarbage('step')"); break;
        case 2: line("collectgarbage('generational')"); break;
        case 3: line("collectgarbage('incremental')"); break;
        case 4: line("collectgarbage('stop')"); break;
        case 5: line("collectgarbage('restart')"); break;
        case 6: line("collectgarbage('setpause', " + std::to_string(r_.range(50, 200)) + ")"); break;
        case 7: line("collectgarbage('setstepmul', " + std::to_string(r_.range(1, 400)) + ")"); break;
        // Reports whether the collector was stopped or restarted, not how far it has got, so it
        // can be printed.
        case 8: line("print('running', collectgarbage('isrunning'))"); break;
        case 9: line("collectgarbage('setmajorinc', " + std::to_string(r_.range(50, 300)) + ")"); break;
        case 10: line("collectgarbage()"); break;
        default: line("collectgarbage('step', 0)"); break;
        }
    }

    void make_meta(int i) {
        meta m{};
        // `i` must equal the index this entry gets in `metas_`, since `obj_def` builds the same
        // name from that index.
        std::string n = "MT" + std::to_string(i);
        line("local " + n + " = {}");
        int c = r_.range(1, 97);
        if ((m.add = r_.chance(50)))
            line(n + ".__add = function(a, b) return (val(a) + val(b) + " + std::to_string(c) + ") % 179 end");
        // Objects whose `v` differ by a multiple of 7, such as 3 and 10, compare equal, so a
        // skipped metamethod shows in the output.
        if ((m.eq = r_.chance(50))) line(n + ".__eq = function(a, b) return a.v % 7 == b.v % 7 end");
        if ((m.lt = r_.chance(50))) line(n + ".__lt = function(a, b) return a.v < b.v end");
        if (r_.chance(50)) line(n + ".__le = function(a, b) return a.v <= b.v end");
        if ((m.concat = r_.chance(50)))
            line(n + ".__concat = function(a, b) return tostring(val(a)) .. '|' .. tostring(val(b)) end");
        if ((m.call = r_.chance(50)))
            line(n + ".__call = function(self, x) return (self.v * " + std::to_string(c % 13) +
                 " + (x or 0)) % 97 end");
        if ((m.len = r_.chance(40))) line(n + ".__len = function(self) return self.v % 31 end");
        // One third each: 0 for no `__index`, 1 for a function, 2 for a table.
        int ix = r_.below(3);
        if (ix == 1) {
            m.index_fn = true;
            line(n + ".__index = function(t, k) return (#k * " + std::to_string(c % 11) + ") % 31 end");
        } else if (ix == 2) {
            m.index_tab = true;
            std::string keys;
            for (int k = 0; k < 3; k++) {
                std::string f = field();
                m.index_keys.push_back(f);
                keys += f + " = " + std::to_string(r_.range(-50, 50)) + ", ";
            }
            line(n + ".__index = {" + keys + "}");
        }
        // The chance is drawn only when there is no `__index`. `rawset` stores the value without
        // calling `__newindex` again, and the doubling shows that the call took place: 60 is
        // stored as 120 % 97 = 23.
        if (!m.index_fn && !m.index_tab && (m.newindex_fn = r_.chance(60)))
            line(n + ".__newindex = function(t, k, v) rawset(t, k, (v * 2) % 97) end");
        metas_.push_back(m);
    }

    // Call it after the line that declares the name: in Lua a local is not yet in scope in its own
    // initial value.
    void declare(const std::string &name, kind k, int mt = 0, bool ro = false, long cost = 1) {
        vars_.push_back({name, k, ro, mt, cost});
    }

    void block(int depth, int n) {
        // Cutting `vars_` back matches the end of the Lua block. The caller writes the opening and
        // closing keywords and sets the indent.
        size_t mark = vars_.size();
        for (int i = 0; i < n; i++) statement(depth);
        vars_.resize(mark);
    }

    void loop_block(int depth, int count, int n) {
        long old = mult_;
        // Loops multiply: 5 passes around 6 passes charge 30 for each inner statement. A count of
        // 0 makes the body free, which is right for a loop that does not run.
        mult_ *= count;
        loop_depth_++;
        block(depth, n);
        loop_depth_--;
        mult_ = old;
    }

    // Tells whether `w` more units at the current loop multiplier fit. With 19000 used, 50 units
    // inside 30 passes would reach 20500 and are refused.
    bool afford(long w) { return work_ + w * mult_ < 20000; }

    void statement(int depth) {
        // Charged whether or not a line comes out; several templates write nothing when no
        // suitable variable is in scope.
        work_ += mult_;
        maybe_gc();
        // Choices 0 to 11 open no nested block. From depth 3, or once 50 more units do not fit,
        // only these are left, which bounds the nesting and the length.
        int c = r_.below(depth >= 3 ? 12 : 36);
        if (!afford(50)) c = r_.below(12);
        switch (c) {
        case 0:
        case 1: {
            std::string n = fresh("n");
            line("local " + n + " = " + num_expr(3));
            declare(n, K_NUM);
            break;
        }
        case 2: {
            if (const var *v = pick(K_NUM, true)) {
                line(v->name + " = " + num_expr(3));
                break;
            }
            line("print(" + num_expr(3) + ")");
            break;
        }
        case 3: line("print(" + num_expr(3) + ", " + bool_expr(2) + ")"); break;
        case 4: {
            std::string s = fresh("s");
            // Without the cut, assignments such as s = s .. s inside a loop would double the
            // string at each pass.
            line("local " + s + " = string.sub(" + str_expr(3) + ", 1, 20)");
            declare(s, K_STR);
            break;
        }
        case 5: {
            if (const var *v = pick(K_STR, true)) line(v->name + " = string.sub(" + str_expr(3) + ", 1, 20)");
            line("print(" + str_expr(2) + ")");
            break;
        }
        case 6: {
            std::string t = fresh("t");
            std::string s = "local " + t + " = {";
            int n = r_.range(0, 6);
            // `num_expr` gives one value and no nil, even as the last item, so the table has no
            // holes and `#` is well defined.
            for (int i = 0; i < n; i++) s += (i ? ", " : "") + num_expr(2);
            line(s + "}");
            declare(t, K_SEQ);
            break;
        }
        case 7: seq_op(); break;
        case 8: {
            std::string t = fresh("m");
            std::string s = "local " + t + " = {";
            int n = r_.range(0, 4);
            for (int i = 0; i < n; i++) s += field() + " = " + num_expr(2) + ", ";
            // An integer key next to the names puts both key types into one table; zero and
            // negative keys are possible.
            if (r_.chance(50)) s += "[" + num(r_.range(-5, 40)) + "] = " + num_expr(1) + ", ";
            line(s + "}");
            declare(t, K_MAP);
            break;
        }
        case 9: map_op(); break;
        case 10: {
            if (const var *v = pick(K_NUM)) line("print('n', " + v->name + ")");
            break;
        }
        case 11: {
            if (pick(K_OBJ)) line("print('obj', " + obj_num(2) + ")");
            break;
        }
        case 12:
        case 13: {
            if (depth >= 4) break;
            line("if " + bool_expr(2) + " then");
            indent_++;
            // Both branches are charged though one of them runs, so the estimate errs on the high
            // side.
            block(depth + 1, r_.range(1, 3));
            indent_--;
            if (r_.chance(50)) {
                line("else");
                indent_++;
                block(depth + 1, r_.range(1, 3));
                indent_--;
            }
            line("end");
            break;
        }
        case 14:
        case 15: for_loop(depth); break;
        case 16: while_loop(depth); break;
        case 17: function_def(depth); break;
        case 18: vararg_def(depth); break;
        case 19: obj_def(); break;
        case 20: pcall_stmt(depth); break;
        case 21: coroutine_def(depth); break;
        case 22: coroutine_use(); break;
        case 23: gc_objects(); break;
        case 24: weak_def(); break;
        case 25: weak_use(); break;
        case 26: goto_stmt(depth); break;
        case 27: {
            if (in_co_) {
                line("coroutine.yield(" + num_expr(2) + ")");
                break;
            }
            if (const var *f = pick(K_VFN)) vararg_use(f);
            break;
        }
        case 28: {
            if (const var *f = pick(K_VFN)) {
                vararg_use(f);
                break;
            }
            counter_def();
            break;
        }
        case 29: closures_in_loop(); break;
        case 30: big_table(); break;
        case 31: recursion(); break;
        case 32: generator_loop(); break;
        case 33: late_finalizers(); break;
        case 34: {
            // A finalizer given to a table that has lived a while.
            if (const var *m = pick(K_MAP)) line("setmetatable(" + m->name + ", {__gc = fin2})");
            break;
        }
        default: {
            if (const var *o = pick(K_OBJ)) {
                const meta &m = metas_[o->mt];
                // Writes to a field go through `__newindex` when it is new, or hide the value from
                // `__index`; objects with neither get a new `v`, since no template reads their
                // other fields.
                if (m.newindex_fn || m.index_fn || m.index_tab)
                    line(o->name + "." + field() + " = " + num_expr(2));
                else
                    line(o->name + ".v = " + num_expr(2));
            } else {
                counter_def();
            }
            break;
        }
        }
    }

    // Each iteration's closure has its own copy of the loop variable and shares the outer local.
    void closures_in_loop() {
        if (!afford(40)) return;
        std::string fs = fresh("fs"), up = fresh("up");
        // With n = 2 and the outer local at 0, the first call sets it to 1 and returns 1 + 2 + 1 =
        // 4, the second sets it to 3 and returns 2 + 4 + 3 = 9, so the line prints 13 and 3.
        int n = r_.range(1, 6);
        line("local " + up + " = " + num_expr(1));
        declare(up, K_NUM);
        line("local " + fs + " = {}");
        line("for i = 1, " + std::to_string(n) + " do");
        line("  local j = i * 2");
        line("  " + fs + "[i] = function(d) " + up + " = (" + up + " + d) % 97 return (i + j + " + up + ") % 101 end");
        line("end");
        line("do local s = 0 for i = 1, #" + fs + " do s = (s + " + fs + "[i](i)) % 179 end print('closures', s, " +
             up + ") end");
    }

    // Integer keys in the hash part that a rehash moves into the array part, and back out.
    void big_table() {
        if (!afford(150)) return;
        std::string b = fresh("big");
        // With n = 10, k = 3 and m = 20 the keys arrive as 3, 6, 9, 12, 15, 18, 1, 4, 7, 10, not
        // in order. The largest product is 70 * 13 = 910, well within range.
        int n = r_.range(10, 70), k = r_.range(1, 13), m = r_.range(20, 90);
        line("local " + b + " = {}");
        line("for i = 1, " + std::to_string(n) + " do " + b + "[(i * " + std::to_string(k) + ") % " +
             std::to_string(m) + "] = i end");
        if (r_.chance(50)) line("for i = 1, " + std::to_string(n / 2) + " do " + b + "[i] = nil end");
        // The string '1' and the number 1 are different keys, so this must not overwrite entry 1.
        if (r_.chance(50)) line(b + ".name = 7 " + b + "[-1] = 1 " + b + "['1'] = 2");
        // A count and a sum modulo 179 come out the same in any traversal order.
        line("do local c, s = 0, 0 for k, v in pairs(" + b +
             ") do c = c + 1 s = (s + v) % 179 end print('big', c, s, " + b + "[" + std::to_string(r_.range(0, 30)) +
             "]) end");
    }

    // For n = 3 and acc = 5 the tail call form gives 5 + 9 + 4 + 1 = 19, and the other gives 5 + 1
    // + 2 + 3 = 11. The first reuses its stack frame; the second holds up to 26 frames at once.
    void recursion() {
        std::string f = fresh("rec");
        int n = r_.range(0, 25);
        line("local function " + f + "(n, acc)");
        line("  if n <= 0 then return acc end");
        if (r_.chance(50))
            line("  return " + f + "(n - 1, (acc + n * n) % 97)");  // a tail call
        else
            line("  return (" + f + "(n - 1, acc) + n) % 97");
        line("end");
        line("print('rec', " + f + "(" + std::to_string(n) + ", " + num_expr(1) + "))");
    }

    void generator_loop() {
        int n = r_.range(0, 6);
        line("do");
        indent_++;
        line("local s = 0");
        // The loop ends when the coroutine's function returns nothing, and it does not call the
        // dead coroutine again. For n = 3 the sum is 1 * 3 + 2 * 6 + 3 * 9 = 42; for n = 0 it is
        // 0.
        line("for v, w in coroutine.wrap(function() for i = 1, " + std::to_string(n) +
             " do coroutine.yield(i, i * 3) end end) do s = (s + v * w) % 179 end");
        line("print('gen', s)");
        indent_--;
        line("end");
    }

    void seq_op() {
        const var *t = pick(K_SEQ);
        if (!t) return;
        const std::string &n = t->name;
        // Each form keeps the table a sequence. The ones that add an element test the length when
        // the program runs, because the statement may sit in a loop.
        switch (r_.below(10)) {
        case 0: line("if #" + n + " < 30 then " + n + "[#" + n + " + 1] = " + num_expr(2) + " end"); break;
        case 1: line("if #" + n + " < 30 then table.insert(" + n + ", " + num_expr(2) + ") end"); break;
        case 2: {
            // A position past the end plus one is not valid, so the text falls back to 1: with p =
            // 3 and one element, 3 <= 2 fails and the value goes to the front.
            std::string p = num(r_.range(1, 3));
            line("if #" + n + " < 30 then table.insert(" + n + ", " + p + " <= #" + n + " + 1 and " + p + " or 1, " +
                 num_expr(2) + ") end");
            break;
        }
        case 3: line("print('rm', table.remove(" + n + "))"); break;
        case 4: line("if #" + n + " > 0 then " + n + "[#" + n + "] = nil end"); break;
        case 5: line("print('len', #" + n + ", table.concat(" + n + ", ' '))"); break;
        case 6: {
            std::string s = fresh("sum");
            line("local " + s + " = 0");
            line("for i, v in ipairs(" + n + ") do " + s + " = (" + s + " + i * v) % 179 end");
            line("print('ipairs', " + s + ")");
            // Must come last: `n` refers to a name stored in `vars_`, and the new entry may move
            // that storage.
            declare(s, K_NUM);
            break;
        }
        // The comparison is strict, as table.sort requires; `>=` would be an invalid order for
        // equal elements.
        case 7: line("table.sort(" + n + (r_.chance(50) ? ", function(a, b) return a > b end" : "") + ")"); break;
        case 8: {
            // Overwrites an existing element only: with p = 4 and two elements the index becomes
            // 1, so no hole appears.
            std::string p = num(r_.range(1, 4));
            line("if #" + n + " > 0 then " + n + "[" + p + " <= #" + n + " and " + p + " or 1] = " + num_expr(2) +
                 " end");
            break;
        }
        default: {
            std::string s = fresh("cnt");
            line("local " + s + " = 0");
            line("for k, v in pairs(" + n + ") do " + s + " = (" + s + " + k + v) % 179 end");
            declare(s, K_NUM);
            break;
        }
        }
    }

    void map_op() {
        const var *t = pick(K_MAP);
        if (!t) return;
        const std::string &n = t->name;
        switch (r_.below(8)) {
        case 0: line(n + "." + field() + " = " + num_expr(2)); break;
        case 1: line(n + "." + field() + " = nil"); break;
        case 2: line(n + "[" + num(r_.range(-3, 40)) + "] = " + (r_.chance(30) ? "nil" : num_expr(2))); break;
        // `%` binds tighter than `..`, so the key is 'k0' to 'k4'; 'k1' and 'k2' are also names
        // that `field` gives.
        case 3: line(n + "['k' .. " + num_expr(1) + " % 5] = " + num_expr(2)); break;
        case 4: {
            line("do");
            indent_++;
            line("local c, s = 0, 0");
            line("for k, v in pairs(" + n + ") do c = c + 1 s = (s + v) % 179 end");
            line("print('pairs', c, s)");
            indent_--;
            line("end");
            break;
        }
        case 5: {
            line("do");
            indent_++;
            line("local ks = {}");
            // Number and string keys cannot be compared with each other, so they become text
            // before sorting; the sort then hides the traversal order.
            line("for k in pairs(" + n + ") do ks[#ks + 1] = tostring(k) end");
            line("table.sort(ks)");
            line("print('keys', table.concat(ks, ','))");
            indent_--;
            line("end");
            break;
        }
        // Which key comes first may differ between interpreters, so only its consistency is
        // printed; for an empty map it is true as well.
        case 6: line("do local k, v = next(" + n + ") print('next', k == nil or " + n + "[k] == v) end"); break;
        default: {
            // Clearing entries while traversing is allowed.
            line("for k, v in pairs(" + n + ") do if v % 2 == 0 then " + n + "[k] = nil end end");
            break;
        }
        }
    }

    void for_loop(int depth) {
        if (depth >= 3) return;
        std::string i = fresh("i");
        int a = r_.range(-3, 3), cnt = r_.range(0, 6);
        int step = r_.chance(70) ? 1 : (r_.chance(50) ? 2 : -1);
        // The limit that gives exactly `cnt` passes: a = -1, cnt = 4 and step = 2 give 5, so -1,
        // 1, 3, 5. With cnt = 0 it lies one step before the start and the loop does not run.
        int b = a + (cnt - 1) * step;
        // When ten units per pass do not fit, the limit becomes the start, which gives a single
        // pass for either sign of the step.
        if (!afford(cnt * 10)) cnt = 1, b = a;
        line("for " + i + " = " + num(a) + ", " + num(b) + (step != 1 ? ", " + num(step) : "") + " do");
        indent_++;
        declare(i, K_NUM, 0, true);
        loop_block(depth + 1, cnt, r_.range(1, 4));
        // `block` has already removed the body's own locals, so the last entry is the counter
        // again.
        vars_.pop_back();
        indent_--;
        line("end");
    }

    void while_loop(int depth) {
        if (depth >= 3) return;
        std::string c = fresh("w");
        int n = r_.range(0, 5);
        line("local " + c + " = 0");
        if (r_.chance(50)) {
            line("while " + c + " < " + std::to_string(n) + " do");
            indent_++;
            // Comes first in the body, and the counter is not yet in `vars_`, so no generated
            // statement can assign to it and keep the loop from ending.
            line(c + " = " + c + " + 1");
            loop_block(depth + 1, n, r_.range(1, 3));
            if (r_.chance(30)) line("if " + c + " == " + std::to_string(r_.range(1, 4)) + " then break end");
            indent_--;
            line("end");
        } else {
            line("repeat");
            indent_++;
            line(c + " = " + c + " + 1");
            // A repeat loop runs its body before the test, so n = 0 still makes one pass; n + 1 is
            // an upper bound for the budget.
            loop_block(depth + 1, n + 1, r_.range(1, 3));
            indent_--;
            line("until " + c + " >= " + std::to_string(n));
        }
        // Declared only after the loop, where it holds the final count and serves as an ordinary
        // number to read.
        declare(c, K_NUM, 0, true);
    }

    void goto_stmt(int depth) {
        if (depth >= 3) return;
        if (r_.chance(50)) {
            // A continue: a jump to a label at the end of the loop body.
            std::string i = fresh("g"), l = fresh("continue");
            int n = r_.range(1, 5);
            line("for " + i + " = 1, " + std::to_string(n) + " do");
            indent_++;
            declare(i, K_NUM, 0, true);
            line("if " + i + " % " + std::to_string(r_.range(2, 3)) + " == 0 then goto " + l + " end");
            loop_block(depth + 1, n, r_.range(1, 3));
            vars_.pop_back();
            // Must stay the last statement of the body: Lua forbids a goto into the scope of a
            // local, and only a label at the end of the block counts as outside the body's locals.
            line("::" + l + "::");
            indent_--;
            line("end");
        } else {
            // A loop made of a backward jump.
            std::string c = fresh("gc"), l = fresh("top");
            int n = r_.range(1, 5);
            line("do");
            indent_++;
            // Stands before the label, since the jump back would otherwise reset the counter. With
            // n = 3 the program jumps back at 1 and 2 and goes on at 3.
            line("local " + c + " = 0");
            line("::" + l + "::");
            line(c + " = " + c + " + 1");
            declare(c, K_NUM, 0, true);
            loop_block(depth + 1, n, r_.range(1, 2));
            vars_.pop_back();
            line("if " + c + " < " + std::to_string(n) + " then goto " + l + " end");
            indent_--;
            line("end");
        }
    }

    // Parameters and locals of a function body; the function may read and write outer locals.
    void function_body(int depth, int nparams, bool co, const std::string &before_return = "") {
        // `vars_` is not emptied, so the body can use outer locals and make them upvalues. The
        // flags are saved because function bodies nest.
        size_t mark = vars_.size();
        bool old_co = in_co_, old_va = in_vararg_;
        in_co_ = co;
        in_vararg_ = false;
        fn_depth_++;
        indent_++;
        // A nested function reuses p0, p1 and so on. An outer entry of the same name then means
        // the inner parameter in Lua; both are numbers, so either entry gives valid text.
        for (int i = 0; i < nparams; i++) declare("p" + std::to_string(i), K_NUM);
        block(depth + 1, r_.range(1, 4));
        if (!before_return.empty()) line(before_return);
        // `block` has dropped its locals by now, so the result is built from parameters and outer
        // variables.
        line("return " + num_expr(2));
        indent_--;
        fn_depth_--;
        in_co_ = old_co;
        in_vararg_ = old_va;
        vars_.resize(mark);
    }

    // The names must match those that `function_body` declares: 3 gives `p0, p1, p2`.
    std::string params(int n) {
        std::string s;
        for (int i = 0; i < n; i++) s += (i ? ", " : "") + std::string("p") + std::to_string(i);
        return s;
    }

    void function_def(int depth) {
        if (depth >= 3 || fn_depth_ >= 2) return;
        std::string f = fresh("f");
        int np = r_.range(0, 3);
        // The body runs once per call; keep calls inside loops affordable.
        long old_mult = mult_, old_work = work_;
        mult_ = 1;
        work_ = 0;
        line("local function " + f + "(" + params(np) + ")");
        // Parameters may arrive as nil when a call site passes fewer; make them numbers.
        for (int i = 0; i < np; i++) line("  p" + std::to_string(i) + " = (p" + std::to_string(i) + " or 0) % 97");
        function_body(depth, np, false);
        line("end");
        // With the multiplier at 1 and the work started from 0, `work_` now holds the cost of one
        // call. The definition charges it once, and `call_fn` charges it again at each call.
        long cost = work_;
        mult_ = old_mult;
        work_ = old_work + cost;
        // Dearer functions stay in the text but cannot be called, as no entry is made. Declaring
        // it after the body also rules out accidental recursion.
        if (cost < 60) declare(f, K_FN, np, false, cost);
    }

    void counter_def() {
        std::string mk = fresh("mk"), c = fresh("ctr");
        line("local function " + mk + "(start)");
        line("  local c = start");
        // Both closures share one `c`, so a call of the first shows in the second: from 100,
        // adding 3 gives 103 % 101 = 2, and the getter then returns 2 too.
        line("  return function(d) c = (c + (d or 1)) % 101 return c end, function() return c end");
        line("end");
        line("local " + c + ", " + c + "_get = " + mk + "(" + num_expr(1) + ")");
        declare(c, K_FN, 1);
        declare(c + "_get", K_FN, 0);
    }

    void vararg_def(int depth) {
        if (fn_depth_ >= 2) return;
        std::string f = fresh("va");
        line("local function " + f + "(...)");
        indent_++;
        bool old = in_vararg_;
        in_vararg_ = true;
        // Not select(i, ...): this dialect's select writes a trace line for a numeric index.
        line("local n = select('#', ...)");
        // `all` may have holes where nil was passed, so the loop below runs to the count from
        // select and not to `#all`.
        line("local s, all = 0, {...}");
        line("for i = 1, n do s = (s + (all[i] or 0)) % 179 end");
        switch (r_.below(4)) {
        case 0: line("return s, n, ..."); break;
        // With nil among the arguments `#t` may be any border, so only the fact that it is not
        // negative is returned.
        case 1: line("local t = {...} return #t >= 0, s"); break;
        case 2: line("local a, b = ... return (a or 0) + n, b"); break;
        default: line("return all[n]"); break;
        }
        in_vararg_ = old;
        indent_--;
        line("end");
        declare(f, K_VFN);
    }

    void vararg_use(const var *f) {
        std::string args;
        int n = r_.range(0, 4);
        for (int i = 0; i < n; i++) args += (i ? ", " : "") + (r_.chance(20) ? std::string("nil") : num_expr(1));
        // Three ways to take several results: all of them, just the first because of the extra
        // parentheses, or only how many there are.
        switch (r_.below(3)) {
        case 0: line("print('va', " + f->name + "(" + args + "))"); break;
        case 1: line("print('va', (" + f->name + "(" + args + ")))"); break;
        default: line("print('va', select('#', " + f->name + "(" + args + ")))"); break;
        }
    }

    void obj_def() {
        if (metas_.empty()) return;
        std::string o = fresh("o");
        int mt = r_.below((int)metas_.size());
        line("local " + o + " = setmetatable({v = " + num_expr(2) + "}, MT" + std::to_string(mt) + ")");
        declare(o, K_OBJ, mt);
    }

    void pcall_stmt(int depth) {
        if (depth >= 3 || fn_depth_ >= 2) return;
        line("do");
        indent_++;
        // The text that ends the protected function: errors with a number, string or table value,
        // or an operation that Lua itself rejects.
        std::string raise;
        switch (r_.below(9)) {
        case 0: raise = "error(" + num_expr(1) + ")"; break;
        case 1: raise = "error('e' .. " + num_expr(1) + ", 0)"; break;
        case 2: raise = "error('msg" + std::to_string(r_.below(10)) + "')"; break;
        case 3: raise = "error({code = " + num_expr(1) + "})"; break;
        case 4: raise = "local z = nil return z.f"; break;
        case 5: raise = "return {} + 1"; break;
        case 6: raise = "local q q()"; break;
        case 7: raise = "return " + std::string(r_.chance(50) ? "{} < {}" : "1 < 'x'"); break;
        default: raise = "error('lvl2', 2)"; break;
        }
        bool x = r_.chance(30);
        line(std::string("local ok, e = ") + (x ? "xpcall" : "pcall") + "(function()");
        long old_mult = mult_;
        function_body_raise(depth, raise);
        mult_ = old_mult;
        if (x)
            line(
                "end, function(m) if type(m) == 'table' then return m end return 'handled ' .. tostring(strip(m)) end)");
        else
            line("end)");
        // Printing the table itself would show an address, which differs from run to run.
        line("if type(e) == 'table' then e = e.code end");
        line("print('pcall', ok, strip(e))");
        indent_--;
        line("end");
    }

    void function_body_raise(int depth, const std::string &raise) {
        size_t mark = vars_.size();
        bool old_co = in_co_;
        // Turned off so that the protected body writes no bare yield, even when the pcall stands
        // in a coroutine.
        in_co_ = false;
        fn_depth_++;
        indent_++;
        block(depth + 1, r_.range(0, 3));
        // Lets the call succeed in some runs; otherwise control reaches the raising line, unless
        // the block above fails first.
        if (r_.chance(70)) line("if " + bool_expr(1) + " then return " + num_expr(1) + " end");
        line(raise);
        indent_--;
        fn_depth_--;
        in_co_ = old_co;
        vars_.resize(mark);
    }

    void coroutine_def(int depth) {
        if (fn_depth_ >= 2 || depth >= 3) return;
        std::string co = fresh("co");
        bool wrap = r_.chance(30);
        line("local " + co + " = coroutine." + (wrap ? "wrap" : "create") + "(function(p0, p1)");
        indent_++;
        // A wrapped coroutine is called with one argument, so p1 can be nil; both become numbers
        // before any use.
        line("p0, p1 = (p0 or 0) % 97, (p1 or 0) % 97");
        line("coroutine.yield(p0 + p1)");
        // Yields across a pcall; the first argument of the next resume comes back as `v`.
        if (r_.chance(30)) line("local ok, v = pcall(coroutine.yield, p0) print('in pcall', ok, v)");
        indent_--;
        long old_mult = mult_, old_work = work_;
        mult_ = 1;
        function_body(depth, 2, true, r_.chance(20) ? "if p0 % 2 == 0 then error('co' .. p0, 0) end" : "");
        mult_ = old_mult;
        // The body is not charged to the enclosing code, unlike in `function_def`. While it is
        // written, `work_` goes on from its old value, so the limit still applies to it.
        work_ = old_work;
        line("end)");
        // A wrapped coroutine raises once it is dead, so it is called under pcall only.
        declare(co, K_CO, wrap ? -1 : 0);
    }

    void coroutine_use() {
        const var *co = pick(K_CO);
        if (!co) return;
        if (co->mt == -1) {
            line("do local ok, v = pcall(" + co->name + ", " + num_expr(1) + ") print('wrap', ok, strip(v)) end");
            return;
        }
        if (r_.chance(30)) {
            line("print('status', coroutine.status(" + co->name + "))");
            return;
        }
        line("do");
        indent_++;
        // Not table.pack: its field n holds the count unshifted in this dialect.
        line("local function res(...) return select('#', ...), ... end");
        // `res` puts the number of values in front. Resuming a dead coroutine gives false and a
        // message, so n is 2 and no error is raised.
        line("local n, ok, v = res(coroutine.resume(" + co->name + ", " + num_expr(1) + ", " + num_expr(1) + "))");
        line("print('resume', ok, strip(v), n)");
        indent_--;
        line("end");
    }

    // Objects with finalizers, some kept and some dropped; counts are printed after a full collection.
    void gc_objects() {
        std::string keep = fresh("keep");
        int n = r_.range(1, 6);
        line("local " + keep + " = {}");
        line("for i = 1, " + std::to_string(n) + " do");
        // `__gc` is in the metatable before setmetatable runs; Lua marks an object for
        // finalization at that call only.
        line("  local o = setmetatable({id = i * " + std::to_string(r_.range(1, 9)) + "}, {__gc = fin})");
        // For 6 objects and a divisor of 3, objects 3 and 6 stay reachable through the kept table
        // and the other four can be finalized.
        line("  if i % " + std::to_string(r_.range(2, 3)) + " == 0 then " + keep + "[#" + keep + " + 1] = o end");
        line("end");
        if (r_.chance(50)) {
            line("collectgarbage()");
            line("print('fin', fin_n, fin_sum)");
        }
    }

    // Tables that have lived through collection steps get finalizers, maybe while the collector
    // sweeps; then more steps: every table and child must still be there.
    void late_finalizers() {
        if (!afford(100)) return;
        int n = r_.range(20, 200);
        line("do");
        indent_++;
        line("local objs = {}");
        line("for i = 1, " + std::to_string(n) + " do objs[i] = {child = {i % 97}} end");
        // A random number of small steps leaves the collector at a different point of its cycle in
        // each program.
        line("for i = 1, " + std::to_string(r_.range(0, 60)) + " do collectgarbage('step', 0) end");
        line("for i = 1, " + std::to_string(n) + ", " + std::to_string(r_.range(1, 3)) +
             " do setmetatable(objs[i], {__gc = fin2}) end");
        line("for i = 1, " + std::to_string(r_.range(0, 60)) + " do collectgarbage('step', 0) end");
        if (r_.chance(50)) line("collectgarbage()");
        // Reads each child again, so a table freed too early would change the sum or raise an
        // error. For 20 tables the sum is 210 % 179 = 31.
        line("local s = 0 for i = 1, #objs do s = (s + objs[i].child[1]) % 179 end");
        line("print('late', s)");
        indent_--;
        line("end");
    }

    void weak_def() {
        std::string w = fresh("weak");
        static const char *const modes[] = {"k", "v", "kv"};
        int mi = r_.below(3);
        std::string mode = modes[mi];
        line("local " + w + " = setmetatable({}, {__mode = '" + mode + "'})");
        // A global list that holds strong references to the keys with even `i`, so these survive a
        // collection while the odd ones do not.
        line(w + "_keys = {}");
        line("for i = 1, " + std::to_string(r_.range(1, 8)) + " do");
        line("  local k = {}");
        line("  if i % 2 == 0 then " + w + "_keys[#" + w + "_keys + 1] = k end");
        line("  " + w + "[k] = {i}");
        // Each third value is the strongly held list, which survives weak values. For a loop of 3,
        // a full collection leaves 7 entries with mode 'k' (one table key, three numbers, three
        // strings) and 4 with 'v' or 'kv' (entry 3 and the strings).
        line("  " + w + "[i] = (i % 3 == 0) and " + w + "_keys or {i}");
        line("  " + w + "['s' .. i] = 's' .. i");
        line("end");
        declare(w, K_WEAK, mi);
    }

    void weak_use() {
        const var *w = pick(K_WEAK);
        if (!w) return;
        const std::string &n = w->name;
        switch (r_.below(3)) {
        // Drops the last strong key, so its entry may go at the collection below. On an empty list
        // it clears index 0, which changes nothing.
        case 0: line(n + "_keys[#" + n + "_keys] = nil"); break;
        case 1: {
            const var *k = pick(K_OBJ);
            if (k) line(n + "[" + k->name + "] = {" + num_expr(1) + "}");
            break;
        }
        default: {
            // A new value under a key that stays reachable survives any step (weak keys only).
            if (w->mt != 0) break;
            line("if #" + n + "_keys > 0 then");
            line("  " + n + "[" + n + "_keys[1]] = {" + num_expr(1) + "}");
            line("  collectgarbage('step', " + std::to_string(r_.below(3)) + ")");
            line("  local g = {}");
            line("  collectgarbage('step')");
            line("  print('weak value', " + n + "[" + n + "_keys[1]][1])");
            line("end");
            break;
        }
        }
        // Runs before the count in every case, also when the switch wrote nothing, since dead
        // entries may stay visible until a full collection.
        line("collectgarbage()");
        line("do");
        indent_++;
        line("local c, s = 0, 0");
        // The type tests skip the strings and the key list, whose first element is a table, so the
        // sum takes in numbers only.
        line("for k, v in pairs(" + n +
             ") do c = c + 1 if type(v) == 'table' and type(v[1]) == 'number' then s = (s + v[1]) % 179 end end");
        line("print('weak', c, s)");
        indent_--;
        line("end");
    }
};

}  // namespace fuzz
