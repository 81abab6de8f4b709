# Writes OUTPUT, a C++ file holding the editor page's files as they stand (FILES, a list of
# name=path joined by "|"), so that the installed program serves them without a folder beside it.
string(REPLACE "|" ";" FILES "${FILES}")
set(arrays "")
set(table "")
set(index 0)
foreach(entry IN LISTS FILES)
    string(REPLACE "=" ";" parts "${entry}")
    list(GET parts 0 name)
    list(GET parts 1 path)
    file(READ "${path}" hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
    # Split the literal so that no line of the generated file grows past what compilers like.
    string(REGEX REPLACE "((\\\\x[0-9a-f][0-9a-f])(\\\\x[0-9a-f][0-9a-f])(\\\\x[0-9a-f][0-9a-f])(\\\\x[0-9a-f][0-9a-f])(\\\\x[0-9a-f][0-9a-f])(\\\\x[0-9a-f][0-9a-f])(\\\\x[0-9a-f][0-9a-f])(\\\\x[0-9a-f][0-9a-f]))" "\\1\"\n    \"" escaped "${escaped}")
    if(name MATCHES "\\.html$")
        set(type "text/html; charset=utf-8")
    elseif(name MATCHES "\\.js$")
        set(type "text/javascript; charset=utf-8")
    elseif(name MATCHES "\\.css$")
        set(type "text/css; charset=utf-8")
    elseif(name MATCHES "\\.svg$")
        set(type "image/svg+xml")
    elseif(name MATCHES "\\.vqd$")
        set(type "text/plain; charset=windows-1252")
    else()
        message(FATAL_ERROR "No content type for ${name}")
    endif()
    string(APPEND arrays "const char file${index}[] =\n    \"${escaped}\";\n")
    string(APPEND table "        {\"${name}\", \"${type}\", QByteArray::fromRawData(file${index}, sizeof file${index} - 1)},\n")
    math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.new" "// Generated from server/web by embed.cmake.
#include \"webfiles.h\"

namespace kroki {

namespace {

${arrays}
} // namespace

const QList<WebFile> &webFiles()
{
    static const QList<WebFile> files = {
${table}    };
    return files;
}

} // namespace kroki
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
