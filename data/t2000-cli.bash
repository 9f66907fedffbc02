# Completion of t2000-cli's commands, options and their values in bash.
_t2000_cli()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=""
    [ "$COMP_CWORD" -gt 0 ] && prev=${COMP_WORDS[COMP_CWORD - 1]}
    local command="" w
    for w in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
        case $w in decode | scan | report) command=$w; break ;; esac
    done

    local common="--json --html --force --help -h --version -V"
    local shared="$common --variant --avrlen --method --channel --quiet -q --verbose -v"
    case $prev in
    --variant) COMPREPLY=($(compgen -W "0 1 2 3 auto" -- "$cur")); return ;;
    --method) COMPREPLY=($(compgen -W "literal robust auto" -- "$cur")); return ;;
    --channel) COMPREPLY=($(compgen -W "auto left right mix 1 2" -- "$cur")); return ;;
    --block) COMPREPLY=($(compgen -W "auto 1 2 3 4 5 6 7 8 9" -- "$cur")); return ;;
    --avrlen | --jobs) COMPREPLY=(); return ;;
    --out-dir) COMPREPLY=($(compgen -d -- "$cur")); return ;;
    --html | -o | --output | --symbols) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    esac

    if [ -z "$command" ]; then
        COMPREPLY=($(compgen -W "decode scan report --help -h --version -V" -- "$cur"))
        return
    fi
    if [[ $cur == -* ]]; then
        case $command in
        decode) COMPREPLY=($(compgen -W "$shared --block -o --output --symbols" -- "$cur")) ;;
        scan) COMPREPLY=($(compgen -W "$shared --out-dir --keep-bad --jobs --no-combine" -- "$cur")) ;;
        report) COMPREPLY=($(compgen -W "$common" -- "$cur")) ;;
        esac
        return
    fi
    if [ "$command" = report ]; then
        COMPREPLY=($(compgen -f -X '!*.json' -- "$cur") $(compgen -d -- "$cur"))
        return
    fi
    COMPREPLY=($(compgen -f -- "$cur"))
}
complete -o filenames -F _t2000_cli t2000-cli
