#!/usr/bin/python3
"""Correction bridge: answers failed commands with thefuck's best correction.

Modes:
  --serve   print "ready", then answer one JSON request per line with one line
  --check   exit 0 when thefuck can be imported
  (none)    read one JSON request from standard input, print the answer, exit

A request is {"command", "cwd", "exit_code", "output"}; an answer is
{"corrected_command", "rule"} or null.
"""
import json
import os
import sys
import warnings

# Debian installs thefuck outside the interpreter's own path.
DEBIAN_THEFUCK_DIR = '/usr/share/thefuck'


def import_thefuck():
    warnings.simplefilter('ignore')
    sys.dont_write_bytecode = True
    try:
        import thefuck  # noqa: F401
    except ImportError:
        sys.path.insert(0, DEBIAN_THEFUCK_DIR)
        import thefuck  # noqa: F401
    from thefuck.conf import settings
    # Not settings.init(): that creates the user's settings file and rules folder.
    # The defaults and the THEFUCK_* variables our program sets are all we use; the
    # user's own rules are still found where thefuck keeps them, when they exist.
    settings.user_dir = settings._get_user_dir_path()
    settings.update(settings._settings_from_env())
    from thefuck.corrector import get_rules
    from thefuck.types import Command
    return get_rules(), Command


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
    command = command_type(script, request.get('output', '') or '')
    best = None
    for rule in rules:
        try:
            if not rule.is_match(command):
                continue
            for corrected in rule.get_corrected_commands(command):
                if best is None or corrected.priority < best[0]:
                    best = (corrected.priority, corrected.script, rule.name)
        except Exception:  # a broken rule must not end the bridge
            continue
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
