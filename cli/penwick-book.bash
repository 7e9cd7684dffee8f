# bash completion for penwick-book: its commands and options, the book after --book,
# and files where a command takes them.
_penwick_book()
{
    local cur prev words cword
    _init_completion -n = || return

    # The commands, each one's options and the options that take a value, as the verb
    # table of penwick-book has them (a test holds them alike).
    local commands='list show add add-email rename readdress remove duplicates export import query sync help'
    local valued='--book --format --url --user --addressbook --create --password-command --ca-file --prefer'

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
    esac
    [[ " $valued " == *" $prev "* ]] && return
    if [[ $cur == --book=* ]]; then
        cur=${cur#--book=}
        _filedir
        return
    fi

    # The command: the first word that is neither an option nor an option's value.
    local i command=
    for ((i = 1; i < cword; i++)); do
        if [[ " $valued " == *" ${words[i]} "* ]]; then
            ((i++))
            continue
        fi
        case ${words[i]} in
            -*) ;;
            *) command=${words[i]}; break ;;
        esac
    done

    local options=
    case $command in
        add-email) options='--all --dry-run --quiet' ;;
        export) options='--format' ;;
        import) options='--dry-run --format' ;;
        query) options='--no-count' ;;
        sync) options='--url --user --addressbook --create --password-command --ca-file --prefer --dry-run --force --undo' ;;
    esac

    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W '--book --book= --help --version' -- "$cur"))
        else
            COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        fi
    elif [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options --book --book=" -- "$cur"))
    elif [[ $command == help ]]; then
        COMPREPLY=($(compgen -W "${commands% help}" -- "$cur"))
    elif [[ $command == export || $command == import ]]; then
        _filedir
    fi
    [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
}
complete -F _penwick_book penwick-book
