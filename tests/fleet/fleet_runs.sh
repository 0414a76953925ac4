# shellcheck shell=bash disable=SC2154  # work, bin_dir, here, repo: set by two_sites.sh
# The playbook runs of two_sites.sh and their checks (sourced inside its
# namespaces once the sites and their sshd are up).

controller="$work/controller"
# Routers that take the image and come back with the new firmware.
readonly UPGRADABLE=(normal old recovery)

# Ansible's own files all stay in the run's folder: configuration, home,
# temporary files, SSH control sockets, host keys.
write_ansible_config() {
    mkdir -p "$controller/home" "$controller/tmp" "$work/cp"
    cat >"$controller/ansible.cfg" <<EOF
[defaults]
forks = 5
callbacks_enabled = fleet_report
callback_plugins = $here/callback_plugins
retry_files_enabled = false
collections_paths = $repo
local_tmp = $controller/tmp
host_key_checking = true
deprecation_warnings = false

[ssh_connection]
ssh_args = -o ControlMaster=auto -o ControlPersist=60s -o UserKnownHostsFile=$work/ssh/known_hosts -o StrictHostKeyChecking=yes -o IdentitiesOnly=yes -o BatchMode=yes
control_path_dir = $work/cp
pipelining = true
EOF
    # The routers reboot within seconds here: a short wait for them.
    cat >"$controller/lab-vars.yml" <<EOF
lab_dir: $work
fwupgrade_program: $bin_dir/fwupgrade
firmware_image: $work/image.bin
firmware_confirm: 8
EOF
    head -c 100000 /dev/urandom >"$work/image.bin"
    # North's routers get the same bytes from a packaged fwupgrade, as the
    # README's playbook does; the record's own name tells the roads apart.
    "$bin_dir/fwpack" build --exe "$bin_dir/fwupgrade" -o "$work/office-2.0" \
        --add "0x080D:office-2.0.bin:$work/image.bin" >/dev/null
}

# playbook <name> <file> [ansible-playbook options...]: Ansible's own output
# in $controller/<name>.log, every task result in $controller/<name>.json;
# prints the exit status.
playbook() {
    local name="$1" file="$2" status=0 started
    shift 2
    started=$SECONDS
    ANSIBLE_CONFIG="$controller/ansible.cfg" HOME="$controller/home" FLEET_REPORT="$controller/$name.json" \
        ansible-playbook -i "$here/playbooks/inventory.yml" -e "@$controller/lab-vars.yml" \
        "$here/playbooks/$file" "$@" >"$controller/$name.log" 2>&1 || status=$?
    say "$name: ansible-playbook $file $* ended with $status after $((SECONDS - started)) s" >&2
    echo "$status"
}

run_fleet() {
    write_ansible_config
    local check=(python3 "$here/check_fleet.py" "$work")
    local dry first second relays upgraded="" site name
    # The dry run first: each router's plan, and nothing sent.
    dry="$(playbook dry-run upgrade.yml --check)"
    "${check[@]}" dry-run "$dry" || return 1
    first="$(playbook first-run upgrade.yml)"
    "${check[@]}" first-run "$first" || return 1

    # They rebooted into the new firmware during the first run.
    for site in "${SITES[@]}"; do
        for name in "${UPGRADABLE[@]}"; do upgraded+="$site-$name,"; done
    done
    second="$(playbook second-run upgrade.yml --limit "${upgraded%,}")"
    "${check[@]}" second-run "$second" || return 1

    relays="$(playbook relays relays.yml)"
    "${check[@]}" relays "$relays"
}
