/* main.js - the dashboard pages' script: help boxes, the administrator
   password form, the application installer form, the platform selector
   and the installers list. Forms always go out by POST: the server takes
   changes from no other kind of request.
   Written for every browser the dashboard supports, old ones included:
   no libraries, no modern syntax. */

var shownHelp = null;

function elementById(id) {
    return document.getElementById ? document.getElementById(id) : null;
}

function formByName(name) {
    return document.forms[name] || elementById(name);
}

function submitByPost(form) {
    form.method = "post";
    form.submit();
}

/* Shows the help text "help_id" inside the box "box_id" and hides the help
   text that was shown before. Returns false so that a link calling it is
   not followed. */
function showHelp(help_id, box_id) {
    var help = elementById(help_id);
    var box = elementById(box_id);
    if (!help || !box) {
        return false;
    }
    if (shownHelp && shownHelp !== help) {
        shownHelp.style.display = "none";
    }
    if (help.parentNode !== box) {
        box.appendChild(help);
    }
    help.style.display = "block";
    box.style.display = "block";
    shownHelp = help;
    return false;
}

/* Checks the administrator password form: both fields filled in, and
   equal. Tells the user what is wrong and returns false, else true. */
function validatePass(form) {
    if (!form) {
        return false;
    }
    var first = form.elements["pass1"];
    var second = form.elements["pass2"];
    if (!first || !second || first.value === "" || second.value === "") {
        alert("Please fill out both fields!");
        return false;
    }
    if (first.value !== second.value) {
        alert("Your passwords do not match!");
        return false;
    }
    return true;
}

/* Submits the form "admin_password" once its two fields pass the check. */
function savePass() {
    var form = formByName("admin_password");
    if (validatePass(form)) {
        submitByPost(form);
    }
    return false;
}

/* Submits the form "install_app" unless its "package" field is empty. */
function installApp() {
    var form = formByName("install_app");
    if (!form) {
        return false;
    }
    var pkg = form.elements["package"];
    if (!pkg || pkg.value === "") {
        alert("Please enter the package file.");
        if (pkg && pkg.focus) {
            pkg.focus();
        }
        return false;
    }
    submitByPost(form);
    return false;
}

/* Sends the form of the platform selector once a platform is chosen. */
function choosePlatform(select) {
    if (select && select.form) {
        submitByPost(select.form);
    }
    return false;
}

/* Shows the element "installers", or hides it when it is shown. It starts
   hidden, so the first call shows it. */
function installer() {
    var list = elementById("installers");
    if (!list) {
        return false;
    }
    list.style.display = (list.style.display === "block") ? "none" : "block";
    return false;
}
