// Writes a whole ENiGMA½ configuration into a test's own folder: config.hjson and the menu files,
// made from the installation's stock menu templates as its `oputil.js config new` makes them, with
// three changes a system operator could make by hand:
//   - telnet on 127.0.0.1 at the given port, every other server off, every path inside the folder;
//   - a new user and a returning caller go straight to the main menu (no login news, no feedback
//     letter to the system operator), so that a scripted caller has fewer screens to pass;
//   - the doors menu holds one entry per way of starting Karvel that docs/doors.md gives for ENiGMA½,
//     taken from its table: K32 (DOOR32.SYS, io: stdio), KDS (DOOR.SYS, io: stdio), KSO (DOOR32.SYS,
//     io: socket).
//
//   node configure.js ENIGMA_DIR FOLDER TELNET_PORT KARVEL_BINARY DOORS_PAGE
//
// ENiGMA½ then runs as `node ENIGMA_DIR/main.js --config FOLDER/config/`.
'use strict';

const fs = require('fs');
const path = require('path');

const [enigmaDir, folder, telnetPort, karvel, doorsPage] = process.argv.slice(2);
if (!doorsPage) {
    console.error('usage: configure.js ENIGMA_DIR FOLDER TELNET_PORT KARVEL_BINARY DOORS_PAGE');
    process.exit(2);
}
const hjson = require(path.join(enigmaDir, 'node_modules', 'hjson'));

const configDir = path.join(folder, 'config');
const menuDir = path.join(configDir, 'menus');
fs.mkdirSync(menuDir, { recursive: true });
const inFolder = name => {
    const dir = path.join(folder, name);
    fs.mkdirSync(dir, { recursive: true });
    return dir + '/';
};

// The menu fragments, under the names oputil gives them for a board called "karvel".
const templates = path.join(enigmaDir, 'misc', 'menu_templates');
const fragments = [
    'message_base',
    'private_mail',
    'login',
    'new_user',
    'doors',
    'file_base',
    'activitypub',
];
const readTemplate = name =>
    hjson.parse(fs.readFileSync(path.join(templates, `${name}.in.hjson`), 'utf8'));
const writeMenu = (name, value) =>
    fs.writeFileSync(path.join(menuDir, name), JSON.stringify(value, null, 2) + '\n');

const menus = {};
for (const name of fragments) menus[name] = readTemplate(name);

// Straight to the main menu after applying or logging in.
menus.new_user.menus.newUserApplication.next = 'mainMenu';
menus.login.menus.login.next = [
    { acs: 'AR2', next: 'loginTwoFactorAuthOTPLoop' },
    { next: 'mainMenu' },
];

// The doors: Karvel three ways, each exactly as the door's documentation gives it for ENiGMA½ but
// for its two paths: the program is the karvel under test, and the folder it starts in (where it
// keeps karvel-data/) is this run's.
const doorRows = fs
    .readFileSync(doorsPage, 'utf8')
    .split('\n')
    .filter(line => line.startsWith('| ENiGMA½ |'));
const field = (row, name) => {
    const m = row.match(new RegExp('`' + name + ': ([^`]+)`'));
    if (!m) throw new Error(`${doorsPage}: no \`${name}: …\` in the row: ${row}`);
    return m[1];
};
const entries = { 'DOOR32 stdio': 'K32', 'DOOR stdio': 'KDS', 'DOOR32 socket': 'KSO' };
const doors = {};
for (const row of doorRows) {
    const dropFileType = field(row, 'dropFileType');
    const io = field(row, 'io');
    const command = entries[`${dropFileType} ${io}`];
    if (!command || doors[command]) throw new Error(`${doorsPage}: an unexpected ENiGMA½ row: ${row}`);
    doors[command] = {
        name: `Karvel ${command}`,
        dropFileType,
        io,
        encoding: field(row, 'encoding'),
        cmd: karvel,
        cwd: folder,
        args: JSON.parse(field(row, 'args')),
        nodeMax: 0,
    };
    field(row, 'cmd');  // present, and replaced by the karvel under test
    field(row, 'cwd');
}
for (const command of Object.values(entries))
    if (!doors[command]) throw new Error(`${doorsPage}: no ENiGMA½ row for the doors menu's ${command}`);

const doorsMenu = menus.doors.menus.doorsMainMenu;
doorsMenu.submit = doorsMenu.submit.filter(entry => ['G', 'Q'].includes(entry.value.command));
for (const [command, config] of Object.entries(doors)) {
    const menu = `doorKarvel${command}`;
    doorsMenu.submit.push({ value: { command }, action: `@menu:${menu}` });
    menus.doors.menus[menu] = { desc: config.name, module: 'abracadabra', config };
}

const fragmentFiles = fragments.map(name => `karvel-${name}.hjson`);
fragments.forEach((name, i) => writeMenu(fragmentFiles[i], menus[name]));

// The main menu file: the stock one with the fragments included.
const mainText = fs
    .readFileSync(path.join(templates, 'main.in.hjson'), 'utf8')
    .replace(/%INCLUDE_FILES%/g, fragmentFiles.join('\n\t\t'));
fs.writeFileSync(path.join(menuDir, 'karvel-main.hjson'), mainText);

const config = {
    general: {
        boardName: 'Karvel Test BBS',
        prettyBoardName: 'Karvel Test BBS',
        menuFile: path.join(menuDir, 'karvel-main.hjson'),
    },
    // The caller is a telnet client that says xterm; no probing with cursor reports.
    term: { checkUtf8Encoding: false, checkAnsiHomePosition: false },
    paths: {
        config: configDir + '/',
        security: inFolder('config/security'),
        logs: inFolder('logs'),
        db: inFolder('db'),
        modsDb: inFolder('db/mods'),
        dropFiles: inFolder('drop'),
        emailInbound: inFolder('mail/email'),
    },
    logging: { rotatingFile: { level: 'debug' } },
    theme: { default: 'luciano_blocktronics', preLogin: 'luciano_blocktronics' },
    loginServers: {
        telnet: { port: Number(telnetPort), address: '127.0.0.1', enabled: true },
        ssh: { enabled: false },
        webSocket: { ws: { enabled: false }, wss: { enabled: false } },
    },
    contentServers: {
        web: { http: { enabled: false }, https: { enabled: false } },
        gopher: { enabled: false },
        nntp: { nntp: { enabled: false }, nntps: { enabled: false } },
    },
    messageConferences: {
        local: {
            name: 'Local',
            desc: 'Local Discussions',
            sort: 1,
            default: true,
            areas: { general: { name: 'General', desc: 'General chit-chat', sort: 1, default: true } },
        },
    },
};
fs.writeFileSync(path.join(configDir, 'config.hjson'), JSON.stringify(config, null, 2) + '\n');
