# completions/fish/dfinfo.fish -- fish completion for dfinfo: its options and drawings.
complete -c dfinfo -l json -d 'One JSON document per drawing'
complete -c dfinfo -l records -d 'Every record decoded as well'
complete -c dfinfo -l check -d 'Report every problem; exit 1 when any'
complete -c dfinfo -l encoding -x -a 'WINDOWS-1252 ISO-8859-1 ISO-8859-15 CP850 CP437 WINDOWS-1250 WINDOWS-1251 SHIFT_JIS' -d 'The code page of texts that are not UTF-8'
complete -c dfinfo -s h -l help -d 'Display the help and exit'
complete -c dfinfo -s V -l version -d 'Output the version and exit'
complete -c dfinfo -l compare -r -d 'Compare a converted drawing (second) with its legacy drawing (first), record by record'
