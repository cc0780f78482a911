# SPDX-License-Identifier: MIT
# bash completion for morvela-export.
#
# Option names, which options take a value and the code pages of --codepage are read
# from the tool's own --help, so they are those of the tool being completed. The
# first operand is a database (an Access file, a .dbf file or a folder); the second,
# a table name, comes from "morvela-export --list DATABASE" with the --password,
# --password-file (a plain file only, never the terminal) and --codepage already
# typed, or MORVELA_PASSWORD (a hidden table's name without the tab and mark that
# follow it); -o takes a file name.

_morvela_export_help() {
    "$1" --help 2> /dev/null
}

# Sets _me_options (every spelling) and _me_valued (the options that take a value).
_morvela_export_options() {
    _me_options=() _me_valued=()
    local line re='^  (-[a-zA-Z]), (--[a-z][a-z0-9-]*)( [A-Z])?|^  (-{1,2}[a-zA-Z][a-z0-9-]*)( [A-Z])?'
    while IFS= read -r line; do
        [[ $line =~ $re ]] || continue
        if [[ -n ${BASH_REMATCH[1]} ]]; then
            _me_options+=("${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}")
            [[ -n ${BASH_REMATCH[3]} ]] && _me_valued+=("${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}")
        else
            _me_options+=("${BASH_REMATCH[4]}")
            [[ -n ${BASH_REMATCH[5]} ]] && _me_valued+=("${BASH_REMATCH[4]}")
        fi
    done < <(_morvela_export_help "$1")
}

_morvela_export_takes_value() {
    local o
    for o in "${_me_valued[@]}"; do
        [[ $o == "$1" ]] && return 0
    done
    return 1
}

# Adds the words of stdin (one a line) that start with $1, quoted for the shell.
_morvela_export_add_lines() {
    local line
    while IFS= read -r line; do
        [[ -n $line && $line == "$1"* ]] || continue
        if [[ $line == *[[:space:]\'\"\\\$\`\;\&\|\<\>\(\)\*\?\[\]\!\#~]* ]]; then
            COMPREPLY+=("$(printf '%q' "$line")")
        else
            COMPREPLY+=("$line")
        fi
    done
}

# A word as typed, without its quotes and backslashes (no expansion is run).
_morvela_export_dequote() {
    local s=$1
    if [[ $s == \'*\' || $s == \"*\" ]]; then
        s=${s:1:${#s}-2}
    elif [[ $s == \'* || $s == \"* ]]; then
        s=${s:1}
    else
        s=$(printf '%s' "$s" | sed 's/\\\(.\)/\1/g')
    fi
    [[ $s == "~/"* ]] && s=$HOME/${s#"~/"}
    printf '%s' "$s"
}

_morvela_export_files() {  # $1: the word typed; $2: "database" for databases and folders only
    local f lower
    compopt -o filenames 2> /dev/null
    while IFS= read -r f; do
        if [[ $2 == database && ! -d $f ]]; then
            lower=${f,,}
            [[ $lower == *.mdb || $lower == *.accdb || $lower == *.dbf ]] || continue
        fi
        COMPREPLY+=("$f")
    done < <(compgen -f -- "$1")
}

_morvela_export() {
    local prog=$1 cur=${COMP_WORDS[COMP_CWORD]} cword=$COMP_CWORD
    local -a words=("${COMP_WORDS[@]}")
    COMPREPLY=()
    _morvela_export_options "$prog"

    # The option whose value is being typed: "-o OUT", or "--codepage=N", which bash
    # splits at "=" (a word "=" alone is the cursor just after it, and stays in front).
    local opt=${words[cword - 1]} eq=
    if ((cword >= 2)) && [[ $opt == = ]]; then
        opt=${words[cword - 2]}
    elif [[ $cur == = ]]; then
        cur= eq==
    fi

    # What is typed before the word: operands, the command, the connection options.
    local -a operands=() connect=()
    local i=1 w ended=0 command=
    while ((i < cword)); do
        w=${words[i]}
        if ((!ended)) && [[ $w == -?* && $w != -[0-9.]* ]]; then
            if [[ $w == -- ]]; then
                ended=1
            elif [[ $w == --list || $w == --dump || $w == --set ]]; then
                command=$w
            elif _morvela_export_takes_value "$w"; then
                ((i + 1 < cword)) && [[ ${words[i + 1]} == = ]] && ((i++))
                ((i++))
                # A password file is read only when it is a plain file: a terminal or a
                # pipe (-, /dev/tty, a FIFO) would wait for input in the middle of a Tab.
                if ((i < cword)) && [[ $w == --password || $w == --codepage ||
                    ($w == --password-file && -f $(_morvela_export_dequote "${words[i]}")) ]]; then
                    connect+=("$w" "$(_morvela_export_dequote "${words[i]}")")
                fi
            fi
        else
            operands+=("$(_morvela_export_dequote "$w")")
        fi
        ((i++))
    done

    if ((!ended)) && _morvela_export_takes_value "$opt"; then
        case $opt in
            -o | --password-file) _morvela_export_files "$cur" ;;
            --codepage)
                _morvela_export_add_lines "$cur" < <(_morvela_export_help "$prog" |
                    sed -n '/^Code pages that --codepage takes:/,/^$/{/^  /p}' | tr ' ' '\n')
                ;;
        esac
        [[ -n $eq ]] && COMPREPLY=("${COMPREPLY[@]/#/=}")
        return 0
    fi
    if ((!ended)) && [[ $cur == -* && $cur != -[0-9.]* ]]; then
        _morvela_export_add_lines "$cur" < <(printf '%s\n' "${_me_options[@]}")
        return 0
    fi
    case ${#operands[@]} in
        0) _morvela_export_files "$cur" database ;;
        1)
            [[ $command == --list ]] ||
                _morvela_export_add_lines "$(_morvela_export_dequote "$cur")" \
                    < <("$prog" --list "${connect[@]}" -- "${operands[0]}" 2> /dev/null < /dev/null | cut -f1)
            ;;
    esac
    return 0
}

complete -F _morvela_export morvela-export
