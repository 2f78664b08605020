#!/usr/bin/python3
"""Correction bridge: answers failed commands with thefuck's best correction.

Modes:
  --serve   print "ready", then answer one JSON request per line with one line
  --check   exit 0 when thefuck can be imported
  (none)    read one JSON request from standard input, print the answer, exit

A request is {"command", "cwd", "exit_code", "output"}; an answer is
{"corrected_command", "rule"} or null.
"""
import difflib
import json
import os
import re
import shlex
import sys
import types
import warnings

# Debian installs thefuck outside the interpreter's own path.
DEBIAN_THEFUCK_DIR = '/usr/share/thefuck'


def find_executable(executable, path=None):
    """distutils.spawn.find_executable: the first file of that name on the path."""
    if os.path.isfile(executable):
        return executable
    if path is None:
        path = os.environ.get('PATH') or os.defpath
    for folder in path.split(os.pathsep):
        candidate = os.path.join(folder, executable)
        if os.path.isfile(candidate):
            return candidate
    return None


def import_thefuck():
    warnings.simplefilter('ignore')
    sys.dont_write_bytecode = True
    # thefuck imports distutils.spawn for this one function. Where setuptools is installed
    # (as on Debian), importing distutils loads setuptools' own, with pkg_resources and
    # their vendored packages: 14 MB of a bridge that stays resident for the program's
    # life, and 0.1 s of its start; and Python 3.12 has no distutils at all. Ours stands in
    # while thefuck's own modules load, and is gone before any rule loads, so a rule that
    # wants distutils gets the real one.
    spawn = types.ModuleType('distutils.spawn')
    spawn.find_executable = find_executable
    had_spawn = 'distutils.spawn' in sys.modules
    if not had_spawn:
        sys.modules['distutils.spawn'] = spawn
    try:
        try:
            import thefuck  # noqa: F401
        except ImportError:
            sys.path.insert(0, DEBIAN_THEFUCK_DIR)
            import thefuck  # noqa: F401
        from thefuck.conf import settings
        import thefuck.system  # noqa: F401
    finally:
        if not had_spawn:
            sys.modules.pop('distutils.spawn', None)
    # Not settings.init(): that creates the user's settings file and rules folder.
    # The defaults and the THEFUCK_* variables our program sets are all we use; the
    # user's own rules are still found where thefuck keeps them, when they exist.
    settings.user_dir = settings._get_user_dir_path()
    settings.update(settings._settings_from_env())
    from thefuck.corrector import get_rules
    from thefuck.types import Command
    return get_rules(), Command


# Programs that delete, overwrite or format: a correction never brings one in that the
# failed command did not run itself.
DESTRUCTIVE_PROGRAMS = {
    'rm', 'rmdir', 'unlink', 'shred', 'srm', 'wipe', 'dd', 'mkfs', 'mke2fs', 'mkswap',
    'wipefs', 'truncate', 'fdisk', 'sfdisk', 'gdisk', 'cfdisk', 'parted', 'blkdiscard',
    'format', 'del', 'erase', 'rd', 'remove-item',
}
# Words that run the next word as the program; their options may come between. The
# shell's `function` and `coproc` come first too, with a name before what they run.
PREFIX_WORDS = {
    'sudo', 'env', 'command', 'exec', 'nohup', 'time', 'nice', 'builtin', 'xargs', 'eval',
    'function', 'coproc',
}
# The shell's own words after which a command starts.
KEYWORD_LEADS = {'!', 'if', 'then', 'do', 'else', 'elif', 'while', 'until', '{'}
SEPARATORS = {';', '&', '&&', '|', '||', '|&', '(', ')', '`', '\n'}
PUNCTUATION = ';&|()<>`'


def tokens(script):
    try:
        lexer = shlex.shlex(script, posix=True, punctuation_chars=PUNCTUATION)
        lexer.whitespace_split = True
        lexer.commenters = ''
        return list(lexer)
    except ValueError:
        return script.split()


def inner_script(word):
    """The commands a quoted word may hold: the whole word when it has spaces (eval, sh -c
    and ssh run such a word as a script), else what follows its first $( or `."""
    if any(c.isspace() for c in word):
        return word
    starts = [i for i in (word.find('$('), word.find('`')) if i >= 0]
    if not starts:
        return None
    start = min(starts)
    return word[start + (2 if word.startswith('$(', start) else 1):]


def separates(token):
    """Whether the token ends a command. The lexer gives a run of operator characters as one
    token, so ";(" and "|`" come whole."""
    if token in SEPARATORS:
        return True
    return all(c in PUNCTUATION for c in token) and any(c in ';|()`' for c in token)


# The shells' own commands (bash, zsh, fish and POSIX sh). No program on the path has their
# name, so a rule that finds none may take one apart ("exit" into "ex it").
SHELL_BUILTINS = {
    'alias', 'bg', 'bind', 'break', 'builtin', 'caller', 'cd', 'command', 'compgen',
    'complete', 'compopt', 'continue', 'declare', 'dirs', 'disown', 'echo', 'enable', 'eval',
    'exec', 'exit', 'export', 'false', 'fc', 'fg', 'getopts', 'hash', 'help', 'history',
    'jobs', 'kill', 'let', 'local', 'logout', 'mapfile', 'popd', 'printf', 'pushd', 'pwd',
    'read', 'readarray', 'readonly', 'return', 'set', 'shift', 'shopt', 'source', 'suspend',
    'test', 'times', 'trap', 'true', 'type', 'typeset', 'ulimit', 'umask', 'unalias', 'unset',
    'wait', 'autoload', 'bindkey', 'emulate', 'setopt', 'unsetopt', 'whence', 'rehash', 'zle',
    'zmodload', 'abbr', 'argparse', 'commandline', 'contains', 'functions', 'math', 'status',
    'string', 'set_color', '.',
}


def destructive_parts(script):
    """The destructive programs the script runs, and "redirect" when it writes a file."""
    return command_parts(script)[0]


def command_parts(script):
    """destructive_parts, and the word in each command's program place, in order."""
    found = set()
    programs = []
    first = True
    # After a wrapper every word may be the program: its options come first.
    wrapped = False
    # The lexer takes a line break for a blank; to the shell it ends a command.
    for token in tokens(script.replace('\n', ';')):
        if token in ('>', '>|'):
            found.add('redirect')
            continue
        if separates(token):
            first, wrapped = True, False
            continue
        inner = inner_script(token)
        if inner is not None:
            found |= destructive_parts(inner)
        if not first and not wrapped:
            continue
        if first and '=' in token and not token.startswith('='):
            continue
        name = token.rsplit('/', 1)[-1].lower()
        if first and (name in PREFIX_WORDS or name in KEYWORD_LEADS):
            wrapped = wrapped or name in PREFIX_WORDS
            continue
        if first:
            programs.append(token)
        first = False
        if name.startswith('mkfs.'):
            found.add('mkfs')
        elif name in DESTRUCTIVE_PROGRAMS:
            found.add(name)
    return found, programs


def keeps_builtins(script, corrected):
    """True when each of the shell's own commands the script runs still runs."""
    had, gets = command_parts(script)[1], command_parts(corrected)[1]
    return all(gets.count(word) >= had.count(word) for word in had if word in SHELL_BUILTINS)


def changes_nothing(script, corrected):
    """True when the shell would run the same words (only the quoting differs)."""
    if script.strip() == corrected.strip():
        return True
    # Quotes around text without expansions mean the same in either form.
    if any(c in script + corrected for c in '$`\\!'):
        return False
    return tokens(script) == tokens(corrected)


# How programs name a file or folder they were given and could not find: ls ("ls: cannot
# access '/x': No such file or directory"), cat and most others ("cat: /x: No such file or
# directory").
MISSING_PATH_MESSAGES = (
    re.compile(r"cannot access '([^']+)'"),
    re.compile(r"^[^\s:]+: ([^:]+): No such file or directory", re.MULTILINE),
)


def missing_paths(output):
    names = set()
    for message in MISSING_PATH_MESSAGES:
        names.update(message.findall(output))
    return names


def adds_only_options(script, corrected):
    """True when the corrected words are the script's words, in order, with options added."""
    before, after = tokens(script), tokens(corrected)
    matched = 0
    for word in after:
        if matched < len(before) and word == before[matched]:
            matched += 1
        elif not word.startswith('-'):
            return False
    return matched == len(before) and len(after) > len(before)


def cannot_help(script, corrected, output):
    """True when the correction only adds options to a command that was given a file its
    folder does not hold: no option makes the file exist (ls -lah for ls /nonexistent).
    Where the folder itself is missing an option may make it (mkdir -p)."""
    if not adds_only_options(script, corrected):
        return False
    operands = set(tokens(script)[1:])
    for path in missing_paths(output) & operands:
        folder = os.path.dirname(os.path.abspath(os.path.expanduser(path)))
        if os.path.isdir(folder):
            return True
    return False


def acceptable(script, corrected, output=''):
    if changes_nothing(script, corrected) or cannot_help(script, corrected, output):
        return False
    if not keeps_builtins(script, corrected):
        return False
    return destructive_parts(corrected) <= destructive_parts(script)


def edit_distance(a, b):
    """Optimal string alignment distance: a swap of neighbours counts as one edit."""
    rows = [[0] * (len(b) + 1) for _ in range(len(a) + 1)]
    for i in range(len(a) + 1):
        rows[i][0] = i
    for j in range(len(b) + 1):
        rows[0][j] = j
    for i in range(1, len(a) + 1):
        for j in range(1, len(b) + 1):
            cost = 0 if a[i - 1] == b[j - 1] else 1
            rows[i][j] = min(rows[i - 1][j] + 1, rows[i][j - 1] + 1, rows[i - 1][j - 1] + cost)
            if i > 1 and j > 1 and a[i - 1] == b[j - 2] and a[i - 2] == b[j - 1]:
                rows[i][j] = min(rows[i][j], rows[i - 2][j - 2] + 1)
    return rows[len(a)][len(b)]


def allowed_distance(word):
    # One slip in a short word; two (a letter moved along) from four letters on.
    return 1 if len(word) < 4 else max(2, len(word) // 3)


def nearest(word, names):
    """The name closest to word within its allowed distance, ties in the order given."""
    best = None
    for index, name in enumerate(names):
        distance = edit_distance(word, name)
        if distance > allowed_distance(word):
            continue
        key = (distance, -difflib.SequenceMatcher(None, word, name).ratio(), index)
        if best is None or key < best[0]:
            best = (key, name)
    return best[1] if best else None


def installed_programs():
    seen = []
    for folder in os.environ.get('PATH', '').split(os.pathsep):
        try:
            entries = sorted(os.listdir(folder))
        except OSError:
            continue
        for name in entries:
            path = os.path.join(folder, name)
            if name not in seen and os.access(path, os.X_OK) and not os.path.isdir(path):
                seen.append(name)
    return seen


def says_unknown_program(output):
    lowered = output.lower()
    return 'not found' in lowered or 'unknown command' in lowered


# How shells name a program they could not find: zsh ("zsh: command not found: gti"), fish
# ("fish: Unknown command: gti"), bash and sh ("bash: line 1: gti: command not found",
# "sh: 1: gti: not found").
UNKNOWN_PROGRAM_MESSAGES = (
    re.compile(r'command not found: (\S+)'),
    re.compile(r'[Uu]nknown command: (\S+)'),
    re.compile(r'([^\s:]+): (?:command )?not found'),
)
# Words after which the next word is the program that runs.
COMMAND_LEAD_WORDS = SEPARATORS | PREFIX_WORDS | KEYWORD_LEADS


def unknown_programs(output):
    """The programs the shell's messages say it could not find."""
    names = set()
    for line in output.splitlines():
        for message in UNKNOWN_PROGRAM_MESSAGES:
            names.update(message.findall(line))
    return names


def nearest_program(script, output):
    """The command with the program the shell could not find replaced by the nearest
    installed one. Only a word in a program's place that the shell's message names is
    replaced: in "cd src && gti status" that is gti, never the builtin cd."""
    unknown = unknown_programs(output)
    if not unknown:
        return None
    words = script.split(' ')
    programs = None
    leads = True
    for index, word in enumerate(words):
        if not word:
            continue
        in_place = leads
        # A variable set for the command (NAME=value) leaves the program's place after it.
        assigns = in_place and '=' in word and not word.startswith('=')
        leads = assigns or word in COMMAND_LEAD_WORDS or word.endswith((';', '&', '|'))
        if not in_place or word not in unknown or '/' in word:
            continue
        if programs is None:
            programs = installed_programs()
        if word in programs:
            return None
        found = nearest(word, programs)
        if found is None:
            return None
        return ' '.join(words[:index] + [found] + words[index + 1:])
    return None


def quote_path(path):
    """The path for the shell, a leading ~ left to the shell to expand."""
    if path == '~' or path.startswith('~/'):
        rest = path[2:]
        return '~/' + shlex.quote(rest) if rest else path
    return shlex.quote(path)


def nearest_directory(script, cwd):
    """cd into the existing directory nearest to the one asked for."""
    words = tokens(script)
    if len(words) != 2 or words[0] != 'cd' or words[1].startswith('-'):
        return None
    target = words[1]
    home = os.path.expanduser('~')
    shown = target
    if target == '~' or target.startswith('~/'):
        base, rest, shown_base = home, target[2:], '~'
    elif target.startswith('/'):
        base, rest, shown_base = '/', target[1:], ''
    else:
        base, rest, shown_base = cwd or os.getcwd(), target, None
    if os.path.isdir(os.path.join(base, rest)):
        return None
    parts = [p for p in rest.split('/') if p and p != '.']
    current = base
    fixed = []
    for part in parts:
        candidate = os.path.join(current, part)
        if part == '..' or os.path.isdir(candidate):
            fixed.append(part)
            current = os.path.normpath(candidate)
            continue
        try:
            subdirs = sorted(n for n in os.listdir(current)
                             if os.path.isdir(os.path.join(current, n)))
        except OSError:
            return None
        found = nearest(part, subdirs)
        if found is None:
            return None
        fixed.append(found)
        current = os.path.join(current, found)
    joined = '/'.join(fixed)
    if shown_base == '~':
        shown = '~/' + joined
    elif shown_base == '':
        shown = '/' + joined
    else:
        shown = joined
    return 'cd ' + quote_path(shown)


def correct(rules, command_type, request):
    script = request.get('command', '')
    if not isinstance(script, str) or not script.strip() or script == '__warmup__':
        return None
    cwd = request.get('cwd')
    if isinstance(cwd, str) and cwd:
        try:
            os.chdir(cwd)
        except OSError:
            pass
    output = request.get('output', '') or ''
    if not isinstance(output, str):
        output = ''
    command = command_type(script, output)
    candidates = []
    # The nearest existing directory and the nearest installed program come first: they
    # are what a typo most likely meant.
    own_directory = nearest_directory(script, cwd if isinstance(cwd, str) else None)
    if own_directory:
        candidates.append((0, own_directory, 'cd_correction'))
    own_program = nearest_program(script, output)
    if own_program:
        candidates.append((0, own_program, 'no_command'))
    for rule in rules:
        # The rule set's own pick of a program is replaced by the nearest one above.
        if rule.name == 'no_command' and (own_program or says_unknown_program(output)):
            continue
        try:
            if not rule.is_match(command):
                continue
            for corrected in rule.get_corrected_commands(command):
                candidates.append((corrected.priority, corrected.script, rule.name))
        except Exception:  # a broken rule must not end the bridge
            continue
    best = None
    for priority, corrected, rule in candidates:
        if not acceptable(script, corrected, output):
            continue
        if best is None or priority < best[0]:
            best = (priority, corrected, rule)
    if best is None:
        return None
    return {'corrected_command': best[1], 'rule': best[2]}


def answer_line(rules, command_type, text):
    try:
        request = json.loads(text)
        if not isinstance(request, dict):
            return 'null'
        result = correct(rules, command_type, request)
    except Exception:
        return 'null'
    return json.dumps(result, ensure_ascii=False)


def main(argv):
    if '--check' in argv:
        try:
            import_thefuck()
        except Exception:
            return 1
        return 0
    rules, command_type = import_thefuck()
    if '--serve' in argv:
        sys.stdout.write('ready\n')
        sys.stdout.flush()
        for line in sys.stdin:
            sys.stdout.write(answer_line(rules, command_type, line) + '\n')
            sys.stdout.flush()
        return 0
    sys.stdout.write(answer_line(rules, command_type, sys.stdin.read()))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
