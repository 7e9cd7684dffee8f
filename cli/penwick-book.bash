# bash completion for penwick-book: its commands and options, the book after --book,
# and files where a command takes them.
_penwick_book()
{
    local cur prev words cword
    _init_completion -n = || return

    case $prev in
        --book | --ca-file)
            _filedir
            return
            ;;
        --prefer)
            COMPREPLY=($(compgen -W 'server local' -- "$cur"))
            return
            ;;
        --format)
            COMPREPLY=($(compgen -W 'vcard ldif mutt csv' -- "$cur"))
            return
            ;;
        --password-command)
            COMPREPLY=($(compgen -c -- "$cur"))
            return
            ;;
        --url | --user | --addressbook | --create)
            return
            ;;
    esac
    if [[ $cur == --book=* ]]; then
        cur=${cur#--book=}
        _filedir
        return
    fi

    # The command: the first word that is neither an option nor the book after --book.
    local i command=
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --book | --url | --user | --addressbook | --create | --password-command | --ca-file | --prefer | --format) ((i++)) ;;
            -*) ;;
            *) command=${words[i]}; break ;;
        esac
    done

    case $command in
        '')
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W '--book --book= --help --version' -- "$cur"))
            else
                COMPREPLY=($(compgen -W 'list show add remove export import query sync' -- "$cur"))
            fi
            ;;
        export)
            [[ $cur == -* ]] && COMPREPLY=($(compgen -W '--format --book --book=' -- "$cur")) || _filedir
            ;;
        import)
            [[ $cur == -* ]] && COMPREPLY=($(compgen -W '--dry-run --format --book --book=' -- "$cur")) || _filedir
            ;;
        query)
            [[ $cur == -* ]] && COMPREPLY=($(compgen -W '--no-count --book --book=' -- "$cur"))
            ;;
        sync)
            [[ $cur == -* ]] && COMPREPLY=($(compgen -W '--url --user --addressbook --password-command
                --ca-file --create --prefer --dry-run --force --undo --book --book=' -- "$cur"))
            ;;
        *)
            [[ $cur == -* ]] && COMPREPLY=($(compgen -W '--book --book=' -- "$cur"))
            ;;
    esac
    [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
}
complete -F _penwick_book penwick-book
