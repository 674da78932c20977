# reason_table(OUT HEADER TEXT): in OUT, the table of the reasons a file can be refused for,
# as a Markdown definition list (which man renders at any width): one entry a reason, in the
# order of the list in HEADER (checked/reject_reason.h), each with its sentence from TEXT
# (engine/reason_text.cpp). {chunk} and {frame} become *CHUNK* and *FRAME*. Left out: "none",
# and the reasons that are faults of the caller, not of the file: the framing of the sampler's
# and the engine's requests, which apng-sample never sends wrong, and the time (the page tells
# the one refusal of a time people can meet in its own words).
set(REASONS_OF_THE_CALLER
    none request_header_short request_magic time_count_too_large time_count_not_one image_short
    times_short input_after_request time_not_finite next_change_not_finite request_mode request_flags)

function(reason_table out header text)
  file(READ ${header} header_source)
  string(REGEX MATCHALL "X\\([a-z0-9_]+, [0-9]+\\)" listed "${header_source}")
  file(READ ${text} text_source)
  # CMake's lists are separated by semicolons: the source's stand aside while it is searched.
  string(REPLACE ";" "<semicolon>" text_source "${text_source}")
  # "case Reason::name: return "..." "...";", the literals possibly on the next line.
  string(REGEX MATCHALL "case Reason::[a-z0-9_]+:[ \t\r\n]*return[ \t\r\n]*(\"[^\"]*\"[ \t\r\n]*)+<semicolon>" cases "${text_source}")
  set(table "")
  foreach(entry ${listed})
    string(REGEX REPLACE "^X\\(([a-z0-9_]+), [0-9]+\\)$" "\\1" name "${entry}")
    list(FIND REASONS_OF_THE_CALLER ${name} of_the_caller)
    if(of_the_caller GREATER_EQUAL 0)
      continue()
    endif()
    set(sentence "")
    foreach(c ${cases})
      if(c MATCHES "^case Reason::${name}:")
        string(REGEX MATCHALL "\"[^\"]*\"" literals "${c}")
        foreach(l ${literals})
          string(REGEX REPLACE "^\"(.*)\"$" "\\1" l "${l}")
          string(APPEND sentence "${l}")
        endforeach()
      endif()
    endforeach()
    if(sentence STREQUAL "")
      message(FATAL_ERROR "reason ${name} of ${header} has no sentence in ${text}")
    endif()
    string(REPLACE "<semicolon>" ";" sentence "${sentence}")
    # Characters Markdown would read as markup, then the placeholders as italic words.
    string(REGEX REPLACE "([\\*_|<`])" "\\\\\\1" sentence "${sentence}")
    string(REPLACE "{chunk}" "*CHUNK*" sentence "${sentence}")
    string(REPLACE "{frame}" "*FRAME*" sentence "${sentence}")
    string(APPEND table "**${name}**\n:   ${sentence}\n\n")
  endforeach()
  set(${out} "${table}" PARENT_SCOPE)
endfunction()
