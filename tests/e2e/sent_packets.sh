# Sourced by the desk side of a lab test: sent prints what this network
# namespace has sent so far, UDP datagrams, TCP segments and ICMP messages.
# (Not all IPv4 packets: the kernel's own IGMP reports on a new link would
# count there.)
sent() {
    awk '$1 ~ /^(Udp|Tcp|Icmp):$/ {
        if (!(($1) in names)) { names[$1] = 1; for (i = 2; i <= NF; i++) col[$1, i] = $i; next }
        for (i = 2; i <= NF; i++)
            if (col[$1, i] ~ /^(OutDatagrams|OutSegs|OutMsgs)$/) total += $i
    } END { print total + 0 }' /proc/net/snmp
}
