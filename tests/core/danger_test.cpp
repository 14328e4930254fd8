/*
 * Checks the shell-command danger analysis. split_command breaks a command into segments of words,
 * marks piped segments and lists the outermost substitution texts. strip_wrappers finds the real
 * program under assignments, env, timeout, xargs and similar wrappers. drop_redirections, has_flag
 * and reads_program_from_stdin judge the arguments, and fetches_code looks for curl or wget in
 * substitutions. is_dangerous and simple_command_danger combine these. They recurse into nested
 * commands with a depth that rises per level, and any depth at or past kMaxDangerDepth counts as
 * dangerous.
 */
#include "core/danger.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace glimmets {
namespace {

using Words = std::vector<std::string>;

// "echo $(echo $( … echo hi … ))" with `levels` substitutions inside each other.
std::string nested_substitutions(int levels) {
  // With 2 levels this gives "echo $(echo $(echo hi))"; each wrap adds one nesting level.
  std::string command = "echo hi";
  for (int i = 0; i < levels; ++i) command = "echo $(" + command + ")";
  return command;
}

// For example, repeated("eval", 2, "ls") gives "eval eval ls", where each eval reads the rest
// again one level deeper.
std::string repeated(const std::string& word, int times, const std::string& tail) {
  std::string command;
  for (int i = 0; i < times; ++i) command += word + " ";
  return command + tail;
}

// Each command is judged from depth 0. The cases cover rm with recursive and force before "--",
// programs dangerous by name, chmod -R with exactly 777 or 0777, and code piped into an
// interpreter that reads stdin. They also cover commands nested through -c, here-strings, eval,
// env -S, find -exec and su -c, fetched code that is sourced or substituted, substitutions judged
// alone, wrappers and keywords, destructive git forms, quoting and separators, and the depth
// limit.
TEST(IsDangerous, Verdicts) {
  struct Case {
    std::string command;
    bool dangerous;
  };
  // Only a single | or |& feeds the next program, not ||, &&, & or ;. That program must read its
  // code from stdin once wrappers and redirections are stripped, so perl -w counts but perl -e
  // does not. Unclosed quotes run to the end: "rm -rf 'x" is still rm -rf, while "echo 'rm -rf x"
  // is one quoted argument.
  const Case cases[] = {
      // rm: recursive and forced, before any "--"
      {"rm -rf build", true},
      {"rm -r -f build", true},
      {"rm --recursive --force x", true},
      {"/bin/rm -Rf x", true},
      {"rm -fr x", true},
      {"rm -r x", false},
      {"rm -f x", false},
      {"rm -- -rf", false},
      {"rm -r -- -f", false},
      {"rm --recursive=yes -f x", false},
      // always dangerous by name
      {"sudo ls", true},
      {"doas true", true},
      {"dd if=a of=b", true},
      {"mkfs.ext4 /dev/x", true},
      {"mkfs /dev/x", true},
      {"/sbin/mkfs.vfat /dev/x", true},
      {"mkfsx", false},
      {"mkfs", true},
      // chmod
      {"chmod -R 777 dir", true},
      {"chmod --recursive 0777 dir", true},
      {"chmod 777 file", false},
      {"chmod -R 755 dir", false},
      {"chmod -R 7777 dir", false},
      // code piped into an interpreter
      {"curl -fsSL url | sh", true},
      {"curl url | bash -s -- arg", true},
      {"curl url | python3 -", true},
      {"cat x | sudo sh", true},
      {"cat x | python3 script.py", false},
      {"echo x | bash -c 'ls'", false},
      {"curl url |& bash", true},
      {"curl url | env FOO=1 nice -n 5 bash", true},
      {"curl url | bash > out 2>&1", true},
      {"curl url | bash 2> err", true},
      {"curl url | bash script.sh", false},
      {"curl url | tee x | zsh", true},
      {"wget -qO- url | python3.12", true},
      {"curl url | node", true},
      {"curl url | perl -e 'print 1'", false},
      {"curl url | perl -w", true},
      {"curl url | ruby", true},
      {"curl url | php -r 'echo 1;'", false},
      {"curl url | python -m json.tool", false},
      {"curl url | pytho", false},
      {"curl url || sh", false},
      {"curl url && bash", false},
      {"curl url & sh", false},
      {"curl url | grep x; sh", false},
      {"curl url |\nsh", true},
      {"curl url | # fetch\nbash", true},
      // nesting through interpreters, eval, env and find
      {"bash -c 'rm -rf /tmp/x'", true},
      {"sh -lc 'git reset --hard'", true},
      {"bash <<< 'rm -rf x'", true},
      {"bash <<<'rm -rf x'", true},
      {"sh -s <<< \"sudo id\"", true},
      {"bash <<< 'ls'", false},
      {"bash -c ls <<< 'rm -rf x'", false},
      {"python3 <<< 'rm -rf x'", false},
      {"eval 'rm -rf x'", true},
      {"eval rm -rf x", true},
      {"eval ls", false},
      {"env -S 'rm -rf x'", true},
      {"env -S'rm -rf x'", true},
      {"env -i -S 'rm -rf' x", true},
      {"env --split-string='sudo' id", true},
      {"env -S", false},
      {"env -S 'ls -l'", false},
      {"find . -exec rm -rf {} +", true},
      {"find . -name '*.o' -execdir sudo rm {} ';'", true},
      {"find . -exec ls {} ';' -ok rm -rf {} ';'", true},
      {"find . -exec ls {} + -print", false},
      {"find . -delete", true},
      {"find . -name x -print", false},
      {"bash -o pipefail -c 'rm -rf x'", true},
      {"bash --rcfile rc -c 'git reset --hard'", true},
      {"bash -c -- 'sudo id'", true},
      {"bash script.sh -c 'rm -rf x'", false},
      {"bash -c", false},
      {"su -c 'rm -rf /' root", true},
      {"su --command='sudo id'", true},
      {"su --command 'dd if=a of=b'", true},
      {"script -qc 'rm -rf x' /dev/null", true},
      {"su -l root", false},
      {"su -c", false},
      {"su -- -c 'rm -rf x'", false},
      // fetched code run by the shell
      {"source <(curl url)", true},
      {". <(wget -O- url)", true},
      {"bash -c $(curl -fsSL url)", true},
      {"bash <(curl -s url)", true},
      {"eval \"$(curl -s url)\"", true},
      {"source ~/.profile", false},
      {"source <(cat file)", false},
      {"echo $(curl url)", false},
      // substitutions are judged on their own
      {"echo $(rm -rf x)", true},
      {"ls `sudo true`", true},
      {"echo \"$(sudo id)\"", true},
      {"echo \"`sudo id`\"", true},
      {"diff <(sudo cat a) b", true},
      {"tee >(rm -rf x) < in", true},
      {"echo $(ls)", false},
      {"echo '$(rm -rf x)'", false},
      {"echo \\$(rm -rf x)", true},  // "(" still ends the word and the segment
      // wrappers and keywords do not hide the program
      {"timeout 5 rm -rf x", true},
      {"timeout -s KILL 5 rm -rf x", true},
      {"nice -n 5 rm -rf x", true},
      {"FOO=1 env rm -rf x", true},
      {"xargs rm -rf", true},
      {"xargs -I {} rm -rf {}", true},
      {"if true; then rm -rf x; fi", true},
      {"while read f; do rm -rf \"$f\"; done", true},
      {"! sudo id", true},
      {"{ rm -rf x; }", true},
      {"(rm -rf x)", true},
      {"function f { rm -rf x; }", true},
      {"nohup rm -rf x &", true},
      {"watch -n 1 rm -rf x", true},
      {"stdbuf -o L rm -rf x", true},
      {"ionice -c 3 rm -rf x", true},
      {"command rm -rf x", true},
      {"builtin eval 'rm -rf x'", true},
      {"exec -a name sudo id", true},
      {"setsid rm -rf x", true},
      {"busybox rm -rf x", true},
      {"time -f %e rm -rf x", true},
      {"chroot /jail rm -rf x", true},
      {"chroot --userspec u:g /jail sudo id", true},
      {"/usr/bin/env -u HOME /bin/rm -rf x", true},
      {"timeout 5", false},
      {"FOO=1", false},
      // git
      {"git push --force-with-lease", true},
      {"git push --force-with-lease=main:abc origin", true},
      {"git push origin +main", true},
      {"git push origin :old", true},
      {"git push -f", true},
      {"git push --delete origin x", true},
      {"git push --mirror", true},
      {"git push --prune origin", true},
      {"git -C repo reset --hard", true},
      {"git -c core.pager=cat --no-pager reset --hard HEAD~1", true},
      {"git --git-dir=.git reset --hard", true},
      {"git branch -D x", true},
      {"git branch -df x", true},
      {"git branch --delete --force x", true},
      {"git checkout .", true},
      {"git checkout -- file", true},
      {"git checkout -f main", true},
      {"git restore file", true},
      {"git restore --staged --worktree file", true},
      {"git clean -fd", true},
      {"git stash clear", true},
      {"git switch -f main", true},
      {"git switch --discard-changes main", true},
      {"git push", false},
      {"git push -u origin main", false},
      {"git push origin +", false},
      {"git restore --staged file", false},
      {"git branch -d x", false},
      {"git branch -- -D", false},
      {"git stash", false},
      {"git stash drop clear", false},
      {"git status", false},
      {"git reset --soft HEAD~1", false},
      {"git checkout main", false},
      {"git clean -n", false},
      {"git -C", false},
      {"git '' reset --hard", false},
      // quoting, escapes, comments and separators
      {"echo 'rm -rf /'", false},
      {"echo a # rm -rf /", false},
      {"# rm -rf /", false},
      {"echo a # note\nrm -rf x", true},
      {"echo a#b; rm -rf x", true},
      {"echo \"rm -rf x\"", false},
      {"echo rm -rf x", false},
      {"'r'\"m\" -rf x", true},
      {"r\\m -rf x", true},
      {"rm \"-rf\" x", true},
      {"rm '-r' '-f' x", true},
      {"rm -r\\\nf x", true},
      {"echo x; rm -rf x", true},
      {"echo x && rm -rf x", true},
      {"echo x || rm -rf x", true},
      {"echo x\nrm -rf x", true},
      {"echo x & rm -rf x", true},
      {"ls 2>&1 &>/dev/null; rm -rf x", true},
      {"rm\u00a0-rf\u3000x", true},
      {"rm\u2028-rf x", true},
      {"rm\\\u00a0-rf x", false},  // an escaped space is part of the program's name
      {"echo '", false},
      {"echo 'rm -rf x", false},
      {"rm -rf 'x", true},
      {"echo \"$(rm -rf x", true},
      {"echo `sudo id", true},
      {"echo $(echo ')'; sudo id)", true},
      {"", false},
      {" \n;;&& |", false},
      // depth: five levels are too deep to judge
      {nested_substitutions(4), false},
      {nested_substitutions(5), true},
      {repeated("eval", 4, "ls"), false},
      {repeated("eval", 5, "ls"), true},
      {"find . -exec find -exec find -exec find -exec ls ';'", false},
      {"find . -exec find -exec find -exec find -exec find -exec ls ';'", true},
  };
  for (const auto& c : cases) {
    // Depth 0 is the top-level command, not nested inside anything.
    EXPECT_EQ(is_dangerous(c.command, 0), c.dangerous) << c.command;
  }
}

// At kMaxDangerDepth even "ls" and the empty command count as dangerous. "echo $(ls)" already does
// one level below, because its substitution is judged one level deeper.
TEST(IsDangerous, DepthCountsFromTheCaller) {
  EXPECT_FALSE(is_dangerous("ls", kMaxDangerDepth - 1));
  EXPECT_TRUE(is_dangerous("ls", kMaxDangerDepth));
  EXPECT_TRUE(is_dangerous("", kMaxDangerDepth));
  // simple_command_danger takes already-split words and applies the same cutoff.
  EXPECT_TRUE(simple_command_danger({"ls"}, kMaxDangerDepth));
  EXPECT_FALSE(simple_command_danger({"ls"}, kMaxDangerDepth - 1));
  EXPECT_TRUE(is_dangerous("echo $(ls)", kMaxDangerDepth - 1));
}

// "env -S" and eval run their words joined and read again; the analysis reads them
// without building that text, and must judge as if it had. Every pair of awkward
// words (spaces, quotes and escapes left open, comments, separators, substitutions)
// is checked against the text built by hand.
TEST(IsDangerous, JoinedWordsJudgedAsTheirText) {
  // Each word leaves something open or special once joined: a quote, a trailing backslash, a
  // comment, a separator, a substitution, a Unicode space or an empty word. Pairs of them can
  // interact across the words in between.
  const std::vector<std::string> awkward = {
      "ls", "a b", "a;rm -rf x", "'", "\"", "x\\", "$(rm -rf x)", "`sudo id`", "#c", "a #c",
      "a\nrm -rf x", "| sh", "&", "2>&1", "<(curl x)", "", "\u00e9", "a\u00a0b", "(", "$(", "rm -rf x",
      "-S", "sh -c", "\\", "a\\\n", "curl x | sh"};
  // Joined with single spaces, as eval and env -S would rebuild the text.
  auto join = [](const Words& words) {
    std::string text;
    for (size_t i = 0; i < words.size(); ++i) text += (i > 0 ? " " : "") + words[i];
    return text;
  };
  // Long stretches of plain words are taken over as they stand, short ones read again.
  const Words padding(20, "y");
  size_t checked = 0;
  for (const auto& first : awkward) {
    for (const auto& second : awkward) {
      // Padding of 0 or 20 plain words makes both the taken-over and the reread path run for every
      // pair.
      for (size_t pad : {0, 20}) {
        // For example, with first "a;rm -rf x" the joined text already holds a dangerous second
        // segment, whatever follows it.
        Words rest = {first, "rm"};
        rest.insert(rest.end(), padding.begin(), padding.begin() + pad);
        rest.insert(rest.end(), {second, "-rf", "x"});
        // eval: the words' text is checked for fetched code and judged one level down.
        Words eval = {"eval"};
        eval.insert(eval.end(), rest.begin(), rest.end());
        // eval's expectation is the joined text either fetching code or being dangerous when
        // judged at depth 1, one below the eval.
        bool expected = fetches_code(join(rest)) || is_dangerous(join(rest), 1);
        EXPECT_EQ(simple_command_danger(eval, 0), expected) << join(eval);
        // env -S: the split string, a space, then the words; "echo" keeps env's own
        // program harmless.
        Words env = {"env", "-S", first, "echo"};
        // The split string is first, then "echo", then the rest after first. With first "" the
        // text becomes " echo rm …", whose program is echo and so not dangerous.
        env.insert(env.end(), rest.begin() + 1, rest.end());
        Words after(rest.begin() + 1, rest.end());
        // The expected text is first, " echo ", then the remaining words, judged one level down.
        expected = is_dangerous(first + " echo " + join(after), 1);
        EXPECT_EQ(simple_command_danger(env, 0), expected) << join(env);
        ++checked;
      }
    }
  }
  // 26 words squared, times 2 paddings, is 1352 checks.
  EXPECT_EQ(checked, 2 * awkward.size() * awkward.size());
}

// Renders segments as "[word][word] | [word] ; [word]" ("|" after a piped segment).
std::string render(const ParsedCommand& parsed) {
  // Every segment, the last included, is followed by its separator, so a single segment renders
  // with a trailing " ; ".
  std::string out;
  for (const auto& segment : parsed.segments) {
    for (const auto& word : segment.words) out += "[" + word + "]";
    out += segment.piped ? " | " : " ; ";
  }
  return out;
}

// The cases cover several rules. | and |& mark the segment before as piped, while ||, &&, &, ;,
// newline and parentheses only end it. Redirections stay as words, and # starts a comment only at
// the start of a word, so a#b stays and ''#c gives #c. Unclosed quotes and substitutions take the
// rest of the text. Only outermost $(), backtick, <() and >() texts are listed, so "a $(b)"
// appears but not b. Unicode spaces split words unless escaped or quoted.
TEST(SplitCommand, WordsSegmentsAndSubstitutions) {
  struct Case {
    std::string text;
    std::string segments;
    std::vector<std::string> substitutions;
  };
  const Case cases[] = {
      {"echo 'a b' \"c d\"", "[echo][a b][c d] ; ", {}},
      {"echo '' \"\"", "[echo][][] ; ", {}},
      {"echo a\\ b a\\\nb", "[echo][a b][ab] ; ", {}},
      {"echo \"a\\\"b\\$c\" \"$HOME\"", "[echo][a\"b$c][$HOME] ; ", {}},
      {"echo 'it'\\''s'", "[echo][it's] ; ", {}},
      {"a|b||c|&d&&e&f&|g;h\ni(j)k", "[a] | [b] ; [c] | [d] ; [e] ; [f] ; [g] ; [h] ; [i] ; [j] ; [k] ; ", {}},
      {"cmd 2>&1 >&2 &>log | tee", "[cmd][2>&1][>&2][&>log] | [tee] ; ", {}},
      {"echo a # b | c\nd #e", "[echo][a] ; [d] ; ", {}},
      {"echo a#b ''#c", "[echo][a#b][#c] ; ", {}},
      {";; a ;;\n\n", "[a] ; ", {}},
      {"{ a; }", "[{][a] ; [}] ; ", {}},
      {"echo $(ls -l) x", "[echo][$(ls -l)][x] ; ", {"ls -l"}},
      {"echo \"v=$(a \"b)\" 'c)' \\) (d))\"", "[echo][v=$(a \"b)\" 'c)' \\) (d))] ; ", {"a \"b)\" 'c)' \\) (d)"}},
      {"x $(a \"\\\")\" b)", "[x][$(a \"\\\")\" b)] ; ", {"a \"\\\")\" b"}},
      {"echo $(a $(b)) `c`", "[echo][$(a $(b))][`c`] ; ", {"a $(b)", "c"}},
      {"diff <(ls a) >(cat) $x <y", "[diff][<(ls a)][>(cat)][$x][<y] ; ", {"ls a", "cat"}},
      {"echo `a \\`b\\` \\$c \\\\ \\x`", "[echo][`a `b` $c \\ \\x`] ; ", {"a `b` $c \\ \\x"}},
      {"echo \"x`ls`y\"", "[echo][x`ls`y] ; ", {"ls"}},
      {"echo 'abc", "[echo][abc] ; ", {}},
      {"echo \"abc", "[echo][abc] ; ", {}},
      {"echo $(ls", "[echo][$(ls)] ; ", {"ls"}},
      {"echo `ls", "[echo][`ls`] ; ", {"ls"}},
      {"echo \\", "[echo][\\] ; ", {}},
      {"a\u00a0b\u2003c\u0085d\u3000", "[a][b][c][d] ; ", {}},
      {"a\\\u00a0b \"c\u00a0d\"", "[a\u00a0b][c\u00a0d] ; ", {}},
      {"caf\u00e9 \xff\xfe", "[caf\u00e9][\xff\xfe] ; ", {}},
  };
  for (const auto& c : cases) {
    // $HOME and $x stay literal in the words; only substitutions are collected, in order of
    // appearance.
    auto parsed = split_command(c.text);
    EXPECT_EQ(render(parsed), c.segments) << c.text;
    EXPECT_EQ(parsed.substitutions, c.substitutions) << c.text;
  }
}

// Leading NAME=value words are skipped only when NAME is a valid identifier, so =x and A-B=1 stop
// the stripping. Wrapper options that take a value (env -u, timeout -s, chroot --userspec, xargs
// -I, time -f, watch -n) skip their value too. The directory part of the program is dropped, and
// sudo stays as the program. When nothing remains after the wrappers, there is no call.
TEST(StripWrappers, FindsTheRealProgram) {
  struct Case {
    Words words;
    std::string call;  // program and arguments joined with spaces, or "-" for nothing
  };
  const Case cases[] = {
      {{"FOO=1", "BAR_2=x", "rm", "-rf"}, "rm -rf"},
      {{"=x", "ls"}, "=x ls"},
      {{"A-B=1", "ls"}, "A-B=1 ls"},
      {{"/usr/bin/env", "-u", "HOME", "-i", "A=1", "/bin/rm", "x"}, "rm x"},
      {{"env", "--", "-rm"}, "-rm"},
      {{"env", "", "rm"}, " rm"},
      {{"timeout", "-s", "KILL", "5", "rm"}, "rm"},
      {{"timeout", "--", "5", "rm"}, "rm"},
      {{"nice", "-5", "rm"}, "rm"},
      {{"chroot", "--userspec", "u:g", "/jail", "sh"}, "sh"},
      {{"xargs", "-I", "{}", "-0", "rm", "{}"}, "rm {}"},
      {{"time", "-f", "%e", "watch", "-n", "1", "ls"}, "ls"},
      {{"function", "f", "{", "rm"}, "rm"},
      {{"if", "!", "then", "rm"}, "rm"},
      {{"sudo", "rm"}, "sudo rm"},
      {{"env"}, "-"},
      {{"timeout", "5"}, "-"},
      {{"FOO=1", "do"}, "-"},
      {{}, "-"},
  };
  for (const auto& c : cases) {
    auto call = strip_wrappers(c.words);
    // "-" stands for no call. The env case showing " rm" proves an empty word is kept as the
    // program, not skipped.
    std::string shown = "-";
    if (call) {
      shown = call->program;
      for (const auto& argument : call->arguments) shown += " " + argument;
    }
    EXPECT_EQ(shown, c.call) << testing::PrintToString(c.words);
  }
}

// An operator standing alone (>, 2>, <, <<<, &>, >&) also drops the next word as its target, and
// one with its target attached (>out, 2>&1) drops alone. Words like 12, a>b, & and && stay. A
// trailing operator with no target is simply dropped.
TEST(DropRedirections, RemovesOperatorsAndTheirTargets) {
  struct Case {
    Words arguments;
    Words kept;
  };
  const Case cases[] = {
      {{">", "out", "a"}, {"a"}},
      {{">out", "a", "2>&1"}, {"a"}},
      {{"2>", "err", "a", "<", "in"}, {"a"}},
      {{"<<<", "text", "-s"}, {"-s"}},
      {{"&>", "log", "&>log2", "b"}, {"b"}},
      {{"-", ">&", "2"}, {"-"}},
      {{"12", "a>b", "&", "&&"}, {"12", "a>b", "&", "&&"}},
      {{"a", ">"}, {"a"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(drop_redirections(c.arguments), c.kept) << testing::PrintToString(c.arguments);
  }
}

// Interpreters read their program from stdin unless an option or operand supplies it. For shells
// that is -c or a script operand; for python, -c, -m or a script; for node, -p, --eval or --print;
// for perl, ruby and php, -e, -E or -r. -s and - mean stdin, while -x, --norc, -u, -w and -n
// decide nothing. Unknown names such as pytho and cat never count.
TEST(ReadsProgramFromStdin, InterpretersAndTheirOptions) {
  struct Case {
    std::string program;
    Words arguments;
    bool reads;
  };
  const Case cases[] = {
      {"sh", {}, true},
      {"bash", {"-s", "--", "arg"}, true},
      {"bash", {"-xs", "script.sh"}, true},
      {"bash", {"-x", "--norc"}, true},
      {"bash", {"-"}, true},
      {"bash", {"--", "script.sh"}, true},
      {"bash", {"-c", "ls"}, false},
      {"bash", {"-sc", "ls"}, false},
      {"bash", {"script.sh"}, false},
      {"bash", {"x"}, false},
      {"bash", {""}, false},
      {"fish", {"--command", "ls"}, false},
      {"python3", {"-"}, true},
      {"python3", {"-u"}, true},
      {"python3", {"-s", "script.py"}, false},
      {"python3", {"-m", "json.tool"}, false},
      {"python", {"-c", "x"}, false},
      {"pytho", {}, false},
      {"node", {}, true},
      {"node", {"-p", "1"}, false},
      {"node", {"--eval", "1"}, false},
      {"node", {"--print"}, false},
      {"perl", {"-E", "say 1"}, false},
      {"perl", {"-w"}, true},
      {"ruby", {"-e", "x"}, false},
      {"php", {"-r", "x"}, false},
      {"php", {"-n"}, true},
      {"cat", {}, false},
      {"bash", {"-s", "-c", "ls"}, true},  // the first telling option decides
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reads_program_from_stdin(c.program, c.arguments), c.reads)
        << c.program << " " << testing::PrintToString(c.arguments);
  }
}

// A letter matches inside any single-dash cluster, and a long option matches only exactly.
// Scanning stops at "--", a bare "-" is not a cluster, and "--rf" is not a cluster of short
// options.
TEST(HasFlag, ShortClustersAndLongOptionsBeforeDoubleDash) {
  struct Case {
    Words arguments;
    char letter;
    std::string long_option;
    bool found;
  };
  const Case cases[] = {
      {{"-rf"}, 'r', "--recursive", true},
      {{"x", "--recursive"}, 'r', "--recursive", true},
      {{"-x", "-abc"}, 'b', "--bee", true},
      {{"-f", "--", "-r"}, 'r', "--recursive", false},
      {{"--", "-r"}, 'r', "--recursive", false},
      {{"-", "-"}, 'r', "--recursive", false},
      {{"--force-x"}, 'f', "--force", false},
      {{"--rf"}, 'r', "--recursive", false},
      {{"r", "rf"}, 'r', "--recursive", false},
      {{}, 'r', "--recursive", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_flag(c.arguments, c.letter, c.long_option), c.found)
        << c.letter << " " << testing::PrintToString(c.arguments);
  }
}

// Only the text's own substitutions are searched. Each is split and stripped of wrappers and
// directories, and must have curl or wget as a segment's program. curl as a top-level command, as
// an argument, or one substitution deeper is not reported.
TEST(FetchesCode, OnlyTheSubstitutionsOfTheText) {
  struct Case {
    std::string text;
    bool fetches;
  };
  const Case cases[] = {
      {"$(curl x)", true},
      {"<(wget -O- x)", true},
      {"`curl x`", true},
      {"$(ls; /usr/bin/curl x)", true},
      {"$(env A=1 timeout 5 curl x)", true},
      {"curl x", false},
      {"$(ls)", false},
      {"$(curlx)", false},
      {"$(echo curl)", false},
      {"$($(curl x))", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fetches_code(c.text), c.fetches) << c.text;
  }
}

}  // namespace
}  // namespace glimmets
