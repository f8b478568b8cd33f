# Corrects what the framework's LV2 client writes into a bundle's manifest, so
# that it validates against the LV2 specifications:
# - the plug-in is a generator (the framework says only lv2:Plugin, and hosts
#   then take the doap:Project below for its class), and also a doap:Project,
#   the domain of doap:maintainer and doap:release;
# - its maintainer has the company's homepage, and no e-mail address: the
#   framework writes both from the manufacturer's settings, which are empty
#   (so are the VST3 factory's), as links to the manifest itself;
# - ui:noUserResize is a feature, not extension data, and opts:interface is
#   extension data, not a feature;
# - the property its preset stores the program in is defined, with a label.
# Run after the manifest is written:
#   cmake -DBUNDLE=<folder> -DURI=<plug-in URI> -DHOMEPAGE=<maintainer's homepage> -P CorrectLv2Manifest.cmake
# Each replacement's text is gone once made: running again changes nothing.
if (NOT HOMEPAGE MATCHES "^https://")
    message (FATAL_ERROR "CorrectLv2Manifest: no maintainer's homepage given (-DHOMEPAGE=https://...)")
endif()

function (replace_in file from to)
    file (READ "${BUNDLE}/${file}" text)
    string (REPLACE "${from}" "${to}" text "${text}")
    file (WRITE "${BUNDLE}/${file}" "${text}")
endfunction()

replace_in (dsp.ttl "\ta lv2:Plugin ;\n" "\ta lv2:GeneratorPlugin , doap:Project ;\n")
replace_in (dsp.ttl "\t\tfoaf:homepage <> ;\n\t\tfoaf:mbox <> ;\n" "\t\tfoaf:homepage <${HOMEPAGE}> ;\n")
replace_in (ui.ttl "\t\topts:interface ,\n\t\tui:noUserResize ,\n\t\tui:resize ;\n" "\t\topts:interface ,\n\t\tui:resize ;\n")
replace_in (ui.ttl "\tlv2:optionalFeature\n\t\tui:resize ,\n\t\topts:interface ,\n" "\tlv2:optionalFeature\n\t\tui:resize ,\n")
replace_in (ui.ttl "\tlv2:optionalFeature\n\t\tui:noUserResize ,\n\t\topts:interface ,\n" "\tlv2:optionalFeature\n\t\tui:noUserResize ,\n")

file (READ "${BUNDLE}/manifest.ttl" manifest)
string (FIND "${manifest}" "<${URI}:Program>\n\ta <http://www.w3.org/1999/02/22-rdf-syntax-ns#Property>" defined)
if (defined EQUAL -1)
    file (APPEND "${BUNDLE}/manifest.ttl"
          "\n<${URI}:Program>\n\ta <http://www.w3.org/1999/02/22-rdf-syntax-ns#Property> ;\n\trdfs:label \"Program\" ;\n\trdfs:range xsd:int .\n")
endif()
